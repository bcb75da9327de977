#pragma once

#include "messages/ZunMessage.h"

// A second server instance asks the running one to raise its window. Header only on the wire.
class RaiseMainWindowMessage : public ZunMessage
{
public:
    RaiseMainWindowMessage();
    ~RaiseMainWindowMessage() override = default;
};
