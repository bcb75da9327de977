#pragma once
// Which account of this machine owns the other end of a loopback connection. Every local account
// can connect from any address of 127.0.0.0/8, so the address tells local senders apart no better
// than a guess; the kernel's socket table tells the owner. Linux only (the socket-diagnostics
// netlink family); elsewhere, and whenever the table does not answer, there is no answer.

#include <optional>

class QTcpSocket;

// The user id owning the peer socket of `socket`, when both ends are on this machine's loopback.
std::optional<unsigned> localPeerAccount(const QTcpSocket& socket);
