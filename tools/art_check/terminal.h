#pragma once

namespace velmora::revision {

// Whether standard output is a terminal (a console on Windows), where a progress line helps;
// when it is a file or a pipe, it would only add noise.
bool salida_es_terminal();

// Makes a Windows console show the UTF-8 the tool writes (its texts are Spanish); elsewhere
// terminals take UTF-8 already.
void preparar_consola_utf8();

} // namespace velmora::revision
