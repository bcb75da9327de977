/*
 * Sets only the type; reading and writing are left to ZunMessage.
 */
#include "messages/RaiseMainWindowMessage.h"

RaiseMainWindowMessage::RaiseMainWindowMessage()
    : ZunMessage(Type::RaiseMainWindow)
{
}
