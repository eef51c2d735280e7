#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

namespace velmora::revision {

// Whether standard output is a terminal (a console on Windows), where a progress line helps;
// when it is a file or a pipe, it would only add noise.
bool salida_es_terminal();

// Makes a Windows console show the UTF-8 the tool writes (its texts are Spanish); elsewhere
// terminals take UTF-8 already.
void preparar_consola_utf8();

// Writes `texto` as UTF-8 and flushes it, so that lines and the progress line keep their order
// between standard output and standard error.
void escribir(std::FILE* destino, const QString& texto);

// The lines of a command-line tool, and on a terminal one progress line kept below them: drawn
// no sooner than `espera_ms` after the start and no more often than every `intervalo_ms`, cut
// in the middle to fit an 80-column console (a wrapped line could not be rubbed out with a
// carriage return), and rubbed out before any other line is written.
class LineaProgreso
{
public:
    LineaProgreso(bool en_terminal, qint64 espera_ms, qint64 intervalo_ms);

    // `forzar` draws it whatever the time (the last one of a run, say).
    void dibujar(const QString& texto, bool forzar = false);
    void borrar();
    // A line on standard output or standard error, below nothing.
    void linea(std::FILE* destino, const QString& texto);

private:
    bool m_en_terminal;
    qint64 m_espera_ms;
    qint64 m_intervalo_ms;
    bool m_visible = false;
    qint64 m_ultimo_dibujo = -1;
    QElapsedTimer m_reloj;
};

} // namespace velmora::revision
