// The multiplexer's message table: the errors its operations return and the
// lines it logs (a leading "[LEVEL]" picks the level, see log_writer.h).
#pragma once

namespace plugin::muxmsg {

// Errors.
inline constexpr const char* kSessionShutdown = "session shutdown";
// OpenStream returns this once the peer has sent a normal go away; streams already open go on.
inline constexpr const char* kRemoteGoAway = "remote end is not accepting connections";
// Returned when the next stream id has reached the limit; ids are not reused within a session.
inline constexpr const char* kStreamsExhausted = "streams exhausted";
inline constexpr const char* kInvalidVersion = "invalid protocol version";
inline constexpr const char* kInvalidMsgType = "invalid msg type";
// Ends the session: a SYN came for an id that is still in the stream table.
inline constexpr const char* kDuplicateStream = "duplicate stream initiated";
inline constexpr const char* kRecvWindowExceeded = "recv window exceeded";
inline constexpr const char* kUnexpectedFlag = "unexpected flag";
// The result of a go away with reason 1; the next one belongs to reason 2.
inline constexpr const char* kProtocolError = "fibrex protocol error";
inline constexpr const char* kRemoteInternalError = "remote fibrex internal error";
inline constexpr const char* kUnexpectedGoAway = "unexpected go away received";
// Covers both waits of a send: for room in the queue, and for the frame to be written.
inline constexpr const char* kWriteTimeout = "connection write timeout";
// Replaces the error of the failed ping as the reason the session ended; the ping's own text goes
// to the log.
inline constexpr const char* kKeepAliveTimeout = "keepalive timeout";
inline constexpr const char* kDeadline = "i/o deadline reached";
inline constexpr const char* kStreamClosed = "stream closed";
inline constexpr const char* kStreamReset = "connection reset";
// Must stay equal to the text FrameReader returns at the end of input, because the read loop
// compares the two to keep a normal hang-up out of the log.
inline constexpr const char* kEOF = "EOF";

// Log lines.
inline constexpr const char* kLogReadHeader = "[ERR] fibrex: Failed to read header: %s";
inline constexpr const char* kLogInvalidVersion = "[ERR] fibrex: Invalid protocol version: %d";
inline constexpr const char* kLogDuplicateStream = "[ERR] fibrex: duplicate stream declared";
inline constexpr const char* kLogBacklogExceeded = "[WARN] fibrex: backlog exceeded, forcing connection reset";
inline constexpr const char* kLogDiscardingData = "[WARN] fibrex: Discarding data for stream: %d";
// Takes the text of Header::String(), not just the id.
inline constexpr const char* kLogMissingStream = "[WARN] fibrex: frame for missing stream: %s";
inline constexpr const char* kLogWindowExceeded =
    "[ERR] fibrex: receive window exceeded (stream: %d, remain: %d, recv: %d)";
inline constexpr const char* kLogGoAwayFailed = "[WARN] fibrex: failed to send go away: %s";
inline constexpr const char* kLogUnexpectedFin = "[ERR] fibrex: unexpected FIN flag in state %d";
inline constexpr const char* kLogPingReplyFailed = "[WARN] fibrex: failed to send ping reply: %s";
inline constexpr const char* kLogProtocolGoAway = "[ERR] fibrex: received protocol error go away";
inline constexpr const char* kLogInternalGoAway = "[ERR] fibrex: received internal error go away";
// For a reason code other than 0, 1 and 2.
inline constexpr const char* kLogUnexpectedGoAway = "[ERR] fibrex: received unexpected go away";
// Chosen when fewer than the 12 header bytes went out; otherwise the body line below is used.
inline constexpr const char* kLogWriteHeader = "[ERR] fibrex: Failed to write header: %s";
inline constexpr const char* kLogWriteBody = "[ERR] fibrex: Failed to write body: %s";
// The first argument is the remote address, the second the error text.
inline constexpr const char* kLogAbortedOpen = "[ERR] fibrex: aborted stream open (destination=%s): %s";
inline constexpr const char* kLogKeepAliveFailed = "[ERR] fibrex: keepalive failed: %s";

}  // namespace plugin::muxmsg
