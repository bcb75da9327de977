/*
 * Asks the Linux kernel over a netlink socket which user id owns the TCP socket at the other end
 * of a connection. A failed step gives no value rather than a guess.
 */
#include "shell/LocalPeerAccount.h"

#include <QHostAddress>
#include <QTcpSocket>

#ifdef Q_OS_LINUX
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

std::optional<unsigned> localPeerAccount(const QTcpSocket& socket)
{
#ifdef Q_OS_LINUX
    // The request below is filled in for IPv4, so an IPv6 loopback peer gets no answer.
    if (!socket.peerAddress().isLoopback() || socket.peerAddress().protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0)
        return std::nullopt;
    // The kernel answers at once; the bound only keeps a kernel that never answers from holding the loop.
    const timeval bound{1, 0};
    ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    // The peer's socket, looked up by its own view of the connection: its address and port first.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    // Source and destination are swapped on purpose: for a client on port 50000 talking to port
    // 8001, the source is 50000. The other way round would find this process's own socket and its
    // account.
    query.request.id.idiag_sport = htons(socket.peerPort());
    query.request.id.idiag_dport = htons(socket.localPort());
    query.request.id.idiag_src[0] = htonl(socket.peerAddress().toIPv4Address());
    query.request.id.idiag_dst[0] = htonl(socket.localAddress().toIPv4Address());
    // No cookie is known, so the kernel matches by addresses and ports alone.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;

    std::optional<unsigned> account;
    if (::sendto(diag, &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == ssize_t(sizeof query)) {
        alignas(nlmsghdr) char answer[1024];
        ssize_t length;
        // Only an interrupting signal repeats the read; a time-out leaves a negative length and so
        // no account.
        do {
            length = ::recv(diag, answer, sizeof answer, 0);
        } while (length < 0 && errno == EINTR);
        const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
        // An error reply has another message type and fails here. The length check makes sure the
        // user id was really received before it is read.
        if (length > 0 && NLMSG_OK(reply, unsigned(length)) && reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
            account = found->idiag_uid;
        }
    }
    ::close(diag);
    return account;
#else
    Q_UNUSED(socket);
    return std::nullopt;
#endif
}
