/*
 * Converts the clock reading with localtime_r into a local record and formats it, giving an empty
 * text if either step fails.
 */
#include "environment/LocalTimeText.h"

#include <ctime>

namespace lmv {

QByteArray isoLocalTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    char text[32] = {};
    // strftime returns 0 when the text does not fit; 19 characters and the terminator fit in 32.
    if (!localtime_r(&now, &parts) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts) == 0)
        return QByteArray();
    return QByteArray(text);
}

} // namespace lmv
