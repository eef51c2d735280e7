// velmora-art-check: says which pictures under a folder the front-ends will not show, and why;
// with --fix, writes the PNG they load beside them.
#include "platform/memory_reuse.h"
#include "tools/art_check/art_check_run.h"
#include "tools/art_check/terminal.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace velmora::revision;

namespace {

const char USO[] =
    "Uso: velmora-art-check CARPETA [--fix] [--replace]\n"
    "Revisa las imágenes de las carpetas ART (OPL) y OSDXMB/ART (OSDXMB) dentro de CARPETA y\n"
    "dice, una por línea, si el frontend la muestra y, si no, por qué.\n"
    "  --fix      escribe, para cada imagen que no carga, el PNG que el frontend carga, con el\n"
    "             nombre que abre (X_COV.png, PIC1.png); los originales se quedan donde están\n"
    "  --replace  como --fix, y además mueve los originales a CARPETA/velmora-originals\n"
    "Estado de salida: 0 si todo carga, 1 si algo no carga, 2 por un error de uso, lectura o\n"
    "escritura.\n";

int uso_incorrecto(const QString& motivo)
{
    const QByteArray texto = (QStringLiteral("velmora-art-check: ") + motivo + QLatin1Char('\n')).toUtf8();
    std::fputs(texto.constData(), stderr);
    std::fputs(USO, stderr);
    return SALIDA_ERROR;
}

} // namespace

int main(int argc, char** argv)
{
    // The application object lets Qt find the picture format plugins beside the program.
    QCoreApplication aplicacion(argc, argv);
    preparar_consola_utf8();
    velmora::keep_freed_memory_for_reuse();

    OpcionesRevision opciones;
    const QStringList argumentos = QCoreApplication::arguments().mid(1);
    for (const QString& argumento : argumentos) {
        if (argumento == QLatin1String("--help") || argumento == QLatin1String("-h")) {
            std::fputs(USO, stdout);
            return SALIDA_TODO_CARGA;
        }
        if (argumento == QLatin1String("--fix")) {
            opciones.arreglar = true;
        } else if (argumento == QLatin1String("--replace")) {
            opciones.arreglar = true;
            opciones.reemplazar = true;
        } else if (argumento.startsWith(QLatin1Char('-')) && argumento.size() > 1) {
            return uso_incorrecto(QStringLiteral("opción desconocida: %1").arg(argumento));
        } else if (!opciones.raiz.isEmpty()) {
            return uso_incorrecto(QStringLiteral("se da una sola carpeta"));
        } else {
            opciones.raiz = argumento;
        }
    }
    if (opciones.raiz.isEmpty())
        return uso_incorrecto(QStringLiteral("falta la carpeta"));

    Informe informe(salida_es_terminal());
    return RevisionArte(opciones, informe).ejecutar();
}
