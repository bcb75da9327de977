/*
 * Hands out one shared, changeable set of delays, built on first use.
 */
#include "channels/Timings.h"

ChannelTimings& ChannelTimings::current()
{
    static ChannelTimings timings;
    return timings;
}
