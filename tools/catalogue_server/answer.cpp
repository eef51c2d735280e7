#include "tools/catalogue_server/answer.h"

namespace velmora::catalogue {

Answer error_answer(unsigned status, const char* text, const char* cache)
{
    Answer a;
    a.status = status;
    a.body = QByteArray(text) + '\n';
    a.add(MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
    a.add(MHD_HTTP_HEADER_CACHE_CONTROL, cache);
    return a;
}

} // namespace velmora::catalogue
