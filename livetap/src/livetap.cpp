/*
 * Runs the viewer from start-up to the closing byte total. RunLivetap gets either an exit status
 * or connection parameters from StartUp; GetRealtime opens the connection and hands a FlowPrinter
 * to ReceiveLoop. The printer turns the bytes it is given into lines through its assembler and
 * formatter, and Finish has to come after the last chunk.
 */
#include <livetap/livetap.h>

#include <ostream>

namespace livetap {

// The direct way needs an empty assembler, or a new chunk would overtake the bytes held back.
// {"a":1}{"b":2} has the right first and last characters but does not parse as one document; the
// failed try prints nothing, and the assembler then takes the same bytes.
void FlowPrinter::OnChunk(std::string_view bytes) {
    // Usually a read holds exactly one document: parsing it tells, and saves
    // scanning it. Anything else goes through the assembler.
    if (assembler_.Pending() == 0 && bytes.starts_with('{') && bytes.ends_with('}')) {
        if (auto result = formatter_.Format(bytes)) {
            out_ << result.line << '\n';
            out_.flush();
            return;
        }
    }
    assembler_.Append(bytes);
    while (auto piece = assembler_.Next()) {
        if (piece->kind == DocumentAssembler::Piece::Skipped) {
            out_ << "Skipped " << piece->bytes.size() << " bytes that are not a flow record\n";
            continue;
        }
        if (auto result = formatter_.Format(piece->bytes)) {
            out_ << result.line << '\n';
        } else {
            out_ << "Skipped a chunk that is not a flow record: " << result.problem << '\n';
        }
    }
    // One flush serves the whole chunk, however many records it completed.
    out_.flush();
}

void FlowPrinter::OnWaiting(bool) {
    out_ << "Waiting for traffic..." << std::endl;
}

void FlowPrinter::OnBreak(ReadOutcome outcome, std::string_view description) {
    if (outcome == ReadOutcome::TlsError) {
        out_ << "SSL error, break ...\n" << description << '\n';
    } else {
        out_ << "SSL socket closed, break ... " << description << '\n';
    }
}

void FlowPrinter::Finish() {
    if (const auto pending = assembler_.Pending()) {
        out_ << "Skipped " << pending << " bytes of an incomplete flow record\n";
    }
}

bool GetRealtime(const StreamParams& params, std::ostream& out, const StopRequest& stop) {
    auto opened = StreamConnection::Open(params, kJsonFlowStream);
    if (!opened) {
        const orvanenet::Error& error = opened.error();
        if (error.kind == orvanenet::ErrorKind::Unresolvable) {
            out << "Server name does not resolve: " << params.server << '\n'
                << error.detail << '\n';
            return false;
        }
        // A refused login or a failed connect still returns true, which RunLivetap turns into exit
        // status 0.
        if (error.kind == orvanenet::ErrorKind::LoginRefused) {
            out << "Authentication failure\n";
            return true;
        }
        out << "Socket connect failed\n" << error.detail << '\n';
        return true;
    }
    StreamConnection& connection = *opened;
    out << "Connected to Orvane server " << params.server << " at port:  " << params.port
        << std::endl;

    // The printer holds references to out and stop, so it must not outlive this call; a defaulted
    // stop lasts until the call returns.
    FlowPrinter viewer(out, stop);
    const ReceiveSummary summary = ReceiveLoop(connection, kJsonFlowStream, viewer);
    viewer.Finish();
    out << '\n' << summary.byte_total << " bytes received" << std::endl;
    connection.Close(summary.error);
    return true;
}

int RunLivetap(std::span<const std::string_view> args, const StartUpContext& context,
               std::ostream& out, const StopRequest& stop) {
    StartUpResult started = StartUp(args, context, out);
    if (const int* status = std::get_if<int>(&started)) {
        return *status;
    }
    return GetRealtime(std::get<StreamParams>(started), out, stop) ? 0 : 1;
}

}  // namespace livetap
