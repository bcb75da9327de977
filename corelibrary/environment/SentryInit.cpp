/*
 * Empty bodies ignore their arguments, so calls may come in any order.
 */
#include "environment/SentryInit.h"

void SentryInit::init(const QString&, const QString&) {}
void SentryInit::setUser(const QString&) {}
void SentryInit::close() {}
