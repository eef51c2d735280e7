#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace velmora::test {

// How a program run by a test ended.
struct ResultadoPrograma
{
    int estado = -1; // the exit code; -1 when it crashed or did not end in time
    QString salida;  // standard output, with Windows' CR LF made LF
    QString errores; // standard error, the same
};

// Runs `programa` with `argumentos` and waits for it, at most `espera_ms` (then it is killed).
ResultadoPrograma ejecutar_programa(const QString& programa, const QStringList& argumentos,
                                    int espera_ms = 240000);

// Every file under `raiz` (hidden and system ones too), by its path relative to `raiz` with '/'
// and in the case the folders list it, with its bytes ("<falta>" for one that cannot be read).
QMap<QString, QByteArray> archivos_bajo(const QString& raiz);

// Writes the file with exactly these bytes, creating its folders.
bool escribir_archivo(const QString& ruta, const QByteArray& datos);

} // namespace velmora::test
