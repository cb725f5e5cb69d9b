// One open TCP connection: line and byte reads over an input buffer that holds only
// the bytes not yet taken, writes, a connected test that never waits, closing, and
// the addresses of both ends. Used by one thread at a time; only Interrupt may be
// called from another thread. Every failure is an ESocketError (SocketErrors.h).
#pragma once

#include "platform/net/LineSplitter.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace pw {

// The stop of a server as the connections it serves see it, in two steps: first the notice,
// at which a read that waits for a client's next command ends (the session then says
// goodbye), then the force, at which every wait of those connections ends. Both are
// thread-safe and stay given until Reset.
class TStopSignal {
public:
    TStopSignal();
    ~TStopSignal();
    TStopSignal(const TStopSignal&) = delete;
    TStopSignal& operator=(const TStopSignal&) = delete;

    void Notify();
    void Force();
    // Takes both back; only while no connection waits on the signal.
    void Reset();
    bool IsNotified() const { return FNotified.load(std::memory_order_acquire); }
    bool IsForced() const { return FForced.load(std::memory_order_acquire); }
    // Readable once given, for waiting on them with a socket (-1 when the system had none).
    int NoticeFd() const { return FNoticeFd; }
    int ForceFd() const { return FForceFd; }

private:
    int FNoticeFd = -1;
    int FForceFd = -1;
    std::atomic<bool> FNotified{false};
    std::atomic<bool> FForced{false};
};

// The most bytes one receive moves into the input buffer.
inline constexpr std::size_t kReceiveSize = 32768;

class TTcpConnection {
public:
    // Takes over fd, a connected stream socket; every receive and send on it is made
    // without waiting, whether or not the socket was opened non-blocking. peer: the
    // address of the other end as accept4 reported it or connect was given it. host and
    // port: what an outgoing connection was opened to (empty and 0 for an accepted one).
    TTcpConnection(int fd, const sockaddr& peer, std::string host = {}, std::uint16_t port = 0);
    ~TTcpConnection();
    TTcpConnection(const TTcpConnection&) = delete;
    TTcpConnection& operator=(const TTcpConnection&) = delete;

    // One line up to a line feed, without it and a carriage return before it.
    // Raises ELineTooLong past kMaxLineLength, EConnClosedGracefully when the peer
    // closes first (the incomplete line is dropped), ESocketTimeout when the read
    // time-out passes (the bytes so far stay buffered), ENotConnected when closed here.
    std::string ReadLine();
    // Whether the last line read ended with CR LF rather than a bare LF.
    bool IsLastLineCrLf() const { return FLastLineCrLf; }
    // Whether the last ReadLine ended by its time-out.
    bool HasLineTimedOut() const { return FLineTimedOut; }
    // Exactly count bytes (none for 0); fails like ReadLine.
    std::string ReadBytes(std::size_t count);
    // Every byte received and not yet read, without waiting for more.
    std::string TakeBuffered();
    bool IsInputBufferEmpty() const { return FInput.IsEmpty(); }
    // Whether a whole line is buffered, so that ReadLine answers without waiting.
    bool HasLineBuffered() const { return FInput.HasLine(); }
    // One receive without waiting straight into buffer, past the input buffer: the bytes
    // received, 0 when none have arrived or no more can come (the peer's close or a
    // failure is noted as IsConnected shows it). For the relay, once the input buffer
    // has been taken.
    std::size_t ReceiveInto(char* buffer, std::size_t size);
    // IsConnected without a receive: open here, and the peer has not closed or unread
    // input remains.
    bool IsOpen() const {
        return !IsClosedHere() && (FPeerState == TPeerState::Open || !FInput.IsEmpty());
    }
    // Closed or interrupted on this side (not by the peer).
    bool IsClosedHere() const { return FFd < 0 || FInterrupted.load(std::memory_order_acquire); }
    // Whether the peer has closed or reset the connection, also while unread input
    // remains: what the receives so far have seen, else a look at the socket that neither
    // waits nor takes input. False once closed here.
    bool HasPeerHungUp() const;
    // The socket, for waiting on it with others (-1 once closed here).
    int Descriptor() const { return FFd; }

    // Never waits: one receive without waiting moves what has arrived into the input
    // buffer (none while a whole line is buffered). True while the connection is open, and after
    // the peer has closed for as long as unread input remains; false once closed or interrupted
    // here.
    bool IsConnected();
    // Waits at most timeoutMs (< 0: without limit) until input is buffered or the
    // socket is readable; true at once when the connection is closed or interrupted.
    bool WaitForInput(int timeoutMs);

    // Sends text and CR LF. Raises ESocketTimeout when the write time-out passes,
    // ENotConnected when closed here, ESocketError when the peer is gone.
    void WriteLine(std::string_view text);
    void Write(std::string_view bytes);
    // Write of first and then second, gathered into one send while the socket takes both.
    void Write(std::string_view first, std::string_view second);
    // Sends what the socket takes now without waiting: the bytes sent, 0 when it is full.
    // Raises ENotConnected when closed here, ESocketError when the peer is gone.
    std::size_t WriteSome(std::string_view bytes);

    // Both close the socket now without sending anything of their own; the connection
    // counts as closed from then on and unread input is dropped. CloseGracefully first
    // takes in what the peer has sent and nobody read (without waiting), so that the
    // system closes with the usual end instead of a reset, which could make the peer drop
    // the last replies sent to it unread.
    void CloseGracefully();
    void Close();
    // Ends the sending side (the peer reads to its end what was written, then the end),
    // then takes in and drops what the peer sends until it closes too, for at most waitMs
    // (or until the stop is forced), and closes: a peer that sent commands nobody will
    // read still gets the last replies instead of a reset.
    void CloseAfterPeer(int waitMs);
    // Thread-safe: shuts the socket down, so that a read or write blocked on another
    // thread returns with ENotConnected; the connection is not connected any more.
    void Interrupt();

    // The stop of the server this connection belongs to (borrowed; null: none): once it is
    // forced, every read and write that waits ends with ENotConnected. Set before the
    // connection is used.
    void SetStopSignal(const TStopSignal* signal) { FStop = signal; }
    const TStopSignal* StopSignal() const { return FStop; }
    // While set, a ReadLine or ReadBytes that has to wait ends with EStopNotice once the
    // stop signal's notice is given (a whole line buffered is still returned).
    void SetEndsAtStopNotice(bool enabled) { FEndsAtStopNotice = enabled; }

    // Time-outs of each ReadLine/ReadBytes and each Write in milliseconds; 0: none.
    void SetReadTimeout(int ms) { FReadTimeoutMs = ms; }
    int ReadTimeout() const { return FReadTimeoutMs; }
    void SetWriteTimeout(int ms) { FWriteTimeoutMs = ms; }
    int WriteTimeout() const { return FWriteTimeoutMs; }
    // TCP keep-alive probes, so that a peer that vanished is noticed within minutes.
    // Both ask the system only for a change: the connection remembers what it has set.
    void SetKeepAlive(bool enabled);
    // Sends small writes at once instead of gathering them (no Nagle delay).
    void SetNoDelay(bool enabled);

    const std::string& Host() const { return FHost; }
    std::uint16_t Port() const { return FPort; }
    // The numeric addresses of both ends, IPv4 as dotted numbers. The local end is asked
    // of the socket when first wanted: empty and 0 when that is after the close.
    const std::string& PeerIP() const { return FPeerIP; }
    std::uint16_t PeerPort() const { return FPeerPort; }
    const std::string& LocalIP() const;
    std::uint16_t LocalPort() const;

private:
    friend bool WaitForInput(TTcpConnection& a, TTcpConnection& b, int timeoutMs);
    friend class TTcpServer; // notes the options an accepted socket inherits
    using TClock = std::chrono::steady_clock;
    enum class TPeerState { Open, Closed, Failed };
    enum class TReceive { Data, TimedOut, Ended, Noticed };

    bool HasInputToLookAt() const;
    bool IsStopForced() const { return FStop != nullptr && FStop->IsForced(); }
    TClock::time_point Deadline(int timeoutMs) const;
    TReceive ReceiveMore(TClock::time_point deadline);
    std::size_t ReceiveOnce();
    std::size_t Receive(char* buffer, std::size_t size);
    [[noreturn]] void ThrowEnded();
    void SetOption(int level, int name, int value, const char* what);
    void CloseSocket();
    void FindLocalAddress() const;

    std::mutex FFdLock; // taken to close FFd and by Interrupt
    int FFd;
    std::atomic<bool> FInterrupted{false};
    TPeerState FPeerState = TPeerState::Open;
    int FFailCode = 0;
    bool FLastLineCrLf = false;
    bool FLastReceiveFull = false; // the last receive filled its buffer
    bool FLineTimedOut = false;
    int FReadTimeoutMs = 0;
    int FWriteTimeoutMs = 0;
    std::uint16_t FPort;
    std::uint16_t FPeerPort = 0;
    bool FKeepAlive = false;      // probes switched on
    bool FKeepAliveTimed = false; // the socket has the probes' timing
    bool FNoDelay = false;
    mutable bool FLocalKnown = false;
    mutable std::uint16_t FLocalPort = 0;
    const TStopSignal* FStop = nullptr;
    bool FEndsAtStopNotice = false;
    TLineSplitter FInput;
    std::string FHost;
    std::string FPeerIP;
    mutable std::string FLocalIP;
};

// Gives socket fd the timing of the probes that SetKeepAlive(true) switches on, without
// switching them on. A listening socket passes it on to the connections it accepts.
// False when the system refuses.
bool SetKeepAliveTiming(int fd);

// Waits at most timeoutMs (< 0: without limit) until either connection has input to
// look at (see TTcpConnection::WaitForInput); true when one has.
bool WaitForInput(TTcpConnection& a, TTcpConnection& b, int timeoutMs);

} // namespace pw
