// velmora-art-fetch: the art a drive's games lack, fetched from the catalogue and saved where the
// front-ends look for it, without a window: for shares, NAS boxes and scripts.
#include "art/catalogue_client.h"
#include "tools/art_check/terminal.h"
#include "tools/art_fetch/art_fetch_run.h"

#include <QCoreApplication>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <cstdio>

using namespace velmora;
using namespace velmora::descarga;

namespace {

const char USO[] =
    "Uso: velmora-art-fetch RUTA [--opl | --osdxmb] [--categories COV,BG,...] [--all]\n"
    "                         [--dry-run] [--catalogue https://servidor] [--jobs N]\n"
    "                         [--out CARPETA]\n"
    "Descarga del catálogo el arte que les falta a los juegos de RUTA (una unidad o carpeta con\n"
    "DVD/ y CD/, una carpeta de imágenes o, en Linux, un disco duro de PlayStation 2 como\n"
    "/dev/sdb) y lo guarda donde el frontend lo busca.\n"
    "  --opl           ART/CODIGO_CAT.png (por defecto); categorías COV,BG,ICO,LGO\n"
    "  --osdxmb        OSDXMB/ART/CODIGO/ICON0.png, PIC1.png, PIC2.png; categorías COV,BG,LGO\n"
    "  --categories    las categorías que se buscan (BG, COV, COV2, ICO, LAB, LGO, SCR)\n"
    "  --all           descarga otra vez lo que ya está\n"
    "  --dry-run       solo dice lo que descargaría; no escribe nada\n"
    "  --catalogue     el catálogo que se consulta, en lugar del de esta versión\n"
    "  --jobs N        juegos a la vez (por defecto 6)\n"
    "  --out CARPETA   dónde se guarda el arte (obligatorio para un disco duro)\n"
    "Estado de salida: 0 si está todo lo pedido, 1 si falta arte que el catálogo no tiene, 2 por\n"
    "un fallo (catálogo, descarga, escritura, lectura o uso).\n";

std::atomic<bool> interrumpir{false};

extern "C" void al_interrumpir(int)
{
    interrumpir.store(true);
}

int uso_incorrecto(const QString& motivo)
{
    const QByteArray texto = (QStringLiteral("velmora-art-fetch: ") + motivo + QLatin1Char('\n')).toUtf8();
    std::fputs(texto.constData(), stderr);
    std::fputs(USO, stderr);
    return SALIDA_FALLOS;
}

} // namespace

int main(int argc, char** argv)
{
    // The application object lets Qt find the picture format plugins beside the program and
    // gives the connection pool its event loops.
    QCoreApplication aplicacion(argc, argv);
    revision::preparar_consola_utf8();

    OpcionesDescarga opciones;
    Settings settings = Settings::production(QCoreApplication::applicationDirPath());
    const QStringList argumentos = QCoreApplication::arguments().mid(1);
    for (int i = 0; i < argumentos.size(); ++i) {
        const QString& argumento = argumentos.at(i);
        const auto valor = [&]() -> std::optional<QString> {
            if (i + 1 >= argumentos.size())
                return std::nullopt;
            return argumentos.at(++i);
        };
        if (argumento == QLatin1String("--help") || argumento == QLatin1String("-h")) {
            std::fputs(USO, stdout);
            return SALIDA_COMPLETA;
        } else if (argumento == QLatin1String("--opl")) {
            opciones.frontend = revision::Frontend::Opl;
        } else if (argumento == QLatin1String("--osdxmb")) {
            opciones.frontend = revision::Frontend::Osdxmb;
        } else if (argumento == QLatin1String("--all")) {
            opciones.todas = true;
        } else if (argumento == QLatin1String("--dry-run")) {
            opciones.ensayo = true;
        } else if (argumento == QLatin1String("--categories")) {
            const std::optional<QString> lista = valor();
            if (!lista)
                return uso_incorrecto(QStringLiteral("--categories necesita una lista"));
            opciones.categorias.clear();
            for (const QString& parte : lista->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const QString categoria = parte.trimmed().toUpper();
                if (!CATEGORIAS_ARTE.contains(categoria))
                    return uso_incorrecto(QStringLiteral("categoría desconocida: %1").arg(parte));
                if (!opciones.categorias.contains(categoria))
                    opciones.categorias.append(categoria);
            }
            if (opciones.categorias.isEmpty())
                return uso_incorrecto(QStringLiteral("--categories necesita una lista"));
        } else if (argumento == QLatin1String("--catalogue")) {
            const std::optional<QString> base = valor();
            const QUrl url(base.value_or(QString()), QUrl::StrictMode);
            if (!base || !url.isValid() || url.host().isEmpty() ||
                (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
                !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() ||
                url.hasFragment() || !url.userInfo().isEmpty()) {
                return uso_incorrecto(
                    QStringLiteral("--catalogue necesita http(s)://servidor[:puerto]"));
            }
            settings.api_base = url.adjusted(QUrl::StripTrailingSlash).toString();
        } else if (argumento == QLatin1String("--jobs")) {
            bool numero = false;
            const int n = valor().value_or(QString()).toInt(&numero);
            if (!numero || n < 1 || n > 64)
                return uso_incorrecto(QStringLiteral("--jobs necesita un número de 1 a 64"));
            opciones.conexiones = n;
        } else if (argumento == QLatin1String("--out")) {
            const std::optional<QString> carpeta = valor();
            if (!carpeta || carpeta->isEmpty())
                return uso_incorrecto(QStringLiteral("--out necesita una carpeta"));
            opciones.salida = *carpeta;
        } else if (argumento.startsWith(QLatin1Char('-')) && argumento.size() > 1) {
            return uso_incorrecto(QStringLiteral("opción desconocida: %1").arg(argumento));
        } else if (!opciones.ruta.isEmpty()) {
            return uso_incorrecto(QStringLiteral("se da una sola ruta"));
        } else {
            opciones.ruta = argumento;
        }
    }
    if (opciones.ruta.isEmpty())
        return uso_incorrecto(QStringLiteral("falta la ruta"));
    opciones.disco = es_disco_ps2(opciones.ruta);
    if (opciones.disco && opciones.salida.isEmpty())
        return uso_incorrecto(
            QStringLiteral("un disco duro no guarda arte: --out dice dónde se guarda"));

    std::signal(SIGINT, al_interrumpir);
    std::signal(SIGTERM, al_interrumpir);
    return ejecutar_descarga(opciones, settings, interrumpir);
}
