#pragma once

// One answer as the server makes it, before the HTTP library has it: made from the request in
// server_answers.cpp, handed to the library in server.cpp. It knows nothing of the server, so
// that both halves of the server can use it.

#include <QByteArray>
#include <QtGlobal>

#include <utility>
#include <vector>

#include <microhttpd.h>
#include <unistd.h>

namespace velmora::catalogue {

// Errors may be mended soon (a picture added, a typo fixed): kept briefly.
inline constexpr auto CACHE_ERROR = "max-age=60";
// Errors that depend on the request (its headers, its body, its spelling) or on the moment (a
// file that failed to open) are no answer for anyone else: a shared cache must not keep them.
inline constexpr auto CACHE_NEVER = "no-store";

struct Answer
{
    unsigned status = MHD_HTTP_OK;
    QByteArray body;
    int fd = -1; // when open: the body is `length` bytes of this file from `offset`
    qint64 offset = 0;
    qint64 length = 0;
    std::vector<std::pair<const char*, QByteArray>> headers;
    bool close = false;

    void add(const char* name, QByteArray value) { headers.emplace_back(name, std::move(value)); }
};

// An error with its text as the body, kept by caches as `cache` says.
Answer error_answer(unsigned status, const char* text, const char* cache = CACHE_ERROR);

inline void close_quietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace velmora::catalogue
