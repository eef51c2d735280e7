#pragma once

#include "core/settings.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// Outcome of one run of the hard-disk tool: exactly one of the two is present.
struct ResultadoHdl
{
    std::optional<QString> salida; // standard output of a run that ended with status 0
    std::optional<QString> error;  // text for the user on any other outcome, possibly empty
};

// True when the hard-disk tool is present in the resource folder: a file, not a folder.
bool herramienta_hdl_presente(const Settings& settings);

// Runs HDL.EXE from the resource folder with the given arguments (no shell involved) and waits
// until it has exited and both of its output streams are closed (a process it left behind may
// still write to them), at most settings.hdl_timeout in all; past that the tool is killed and
// the run counts as timed out. Blocks; call it on a worker.
ResultadoHdl run_hdl_command(const Settings& settings, const QStringList& argumentos);

// Decodes the tool's bytes as strict UTF-8 where they are valid UTF-8 and every other byte as its
// Windows-1252 character (the same on every system), turning CR LF and lone CR into LF. A
// byte-order mark is a character like any other.
QString decodificar_salida_hdl(QByteArrayView bytes);

} // namespace velmora
