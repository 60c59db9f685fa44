#include <orvanenet/streaming.h>

#include "reply_internal.h"
#include "session_internal.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvanenet {

namespace {

struct Abandoned {};

// The bytes of a reply on their way from the reading thread to the decoding
// one. A reply that is not kept travels in pieces: at most kLimit wait, and
// their buffers go back for reuse. A kept reply is read straight into the
// buffer that keeps it (a host cache: hundreds of MB that the reading thread
// no longer copies), and the decoding thread takes copies of what arrived; the
// buffer may move when it grows, so growing and copying take the lock.
class Arrivals {
  public:
    static constexpr std::size_t kLimit = 64;

    // `kept`: where a kept reply goes; null for a reply that is not kept.
    explicit Arrivals(ReplyBuffer* kept) : kept_(kept) {}

    // Reading thread: room for the next `chunk` bytes.
    char* Room(std::size_t chunk) {
        if (kept_ == nullptr) {
            piece_ = Recycled();
            piece_.resize(chunk);
            return piece_.data();
        }
        // Only this thread changes the size and the capacity.
        if (kept_->capacity() - kept_->size() < chunk) {
            std::lock_guard lock(mutex_);
            kept_->Reserve(
                std::max(kept_->size() + chunk, kept_->capacity() + kept_->capacity() / 2));
        }
        return kept_->data() + kept_->size();
    }
    // Reading thread: the room is filled with `filled` bytes. False once the
    // decoding side has given up.
    bool Arrived(std::size_t filled) {
        std::unique_lock lock(mutex_);
        if (kept_ == nullptr) {
            space_.wait(lock, [&] { return full_.size() < kLimit || abandoned_; });
            piece_.resize(filled);
            full_.push_back(std::move(piece_));
        } else {
            kept_->SetSize(kept_->size() + filled);
        }
        ready_.notify_one();
        return !abandoned_;
    }
    // The reading thread ended: with what it read, a session error, or an
    // exception (out of memory).
    void Finish(Result<detail::ReadTotal> outcome, std::exception_ptr failure) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        outcome_.emplace(std::move(outcome));
        failure_ = std::move(failure);
        ready_.notify_one();
    }
    // Decoding thread: the next bytes, at most `chunk` of them; nullopt at the
    // end, with the reading thread's outcome.
    std::optional<std::string> Pop(std::size_t chunk,
                                   std::optional<Result<detail::ReadTotal>>& outcome,
                                   std::exception_ptr& failure) {
        std::string copy = kept_ != nullptr ? Recycled() : std::string();
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return Waiting() > 0 || finished_; });
        if (Waiting() == 0) {
            outcome = outcome_;
            failure = failure_;
            return std::nullopt;
        }
        if (kept_ != nullptr) {
            const std::size_t size = std::min(Waiting(), chunk);
            copy.assign(kept_->data() + taken_, size);
            taken_ += size;
            return copy;
        }
        std::string piece = std::move(full_.front());
        full_.pop_front();
        space_.notify_one();
        return piece;
    }
    void Return(std::string buffer) {
        std::lock_guard lock(mutex_);
        if (free_.size() < kLimit) {
            free_.push_back(std::move(buffer));
        }
    }
    // The decoding side gave up: the reader stops at its next piece.
    void Abandon() {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
        full_.clear();
        space_.notify_all();
    }

  private:
    // Bytes arrived and not taken yet (mutex_ held).
    std::size_t Waiting() const { return kept_ != nullptr ? kept_->size() - taken_ : full_.size(); }
    std::string Recycled() {
        std::lock_guard lock(mutex_);
        if (free_.empty()) {
            return {};
        }
        std::string buffer = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }

    ReplyBuffer* kept_;
    std::string piece_;  // the reading thread's room for a reply not kept
    std::size_t taken_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<std::string> full_;
    std::vector<std::string> free_;
    std::optional<Result<detail::ReadTotal>> outcome_;
    std::exception_ptr failure_;
    bool finished_ = false;
    bool abandoned_ = false;
};

// A session that failed before its reply was read to the end.
StreamedReply Failed(StreamedReply result, const Error& error, KeepReply keep) {
    result.error = error;
    if (keep == KeepReply::Yes) {
        result.kept = Reply::Failed(error);
    }
    return result;
}

}  // namespace

StreamedReply StreamOrvaneJSONArray(const Session& session, const Credentials& credentials,
                                    std::string_view request, const ElementSink& sink,
                                    std::string_view activity_name, const Callbacks& callbacks,
                                    KeepReply keep) {
    StreamedReply result;
    auto conn = detail::OpenForReply(session, credentials, request, activity_name, callbacks);
    if (!conn) {
        return Failed(std::move(result), conn.error(), keep);
    }
    const Reporter& reporter = session.GetReporter();
    const bool desktop = session.Desktop();
    // The desktop client's sinks make list rows, which takes about as long as
    // the parsing: they run beside it.
    ArrayStreamDecoder decoder(
        sink, ArrayStreamDecoder::kDefaultBatchBytes,
        desktop ? ArrayStreamDecoder::SinkThread::Own : ArrayStreamDecoder::SinkThread::Feeding);
    // The console programs show an invalid reply whole, so they keep it; on
    // the reading thread, where writing it away overlaps the decoding.
    std::optional<RawReplyKeeper> raw;
    if (!desktop) {
        raw.emplace();
    }
    // The bytes are read on a thread of their own, so the server's sending,
    // the decryption and the decoding of earlier bytes overlap.
    ReplyBuffer kept;
    Arrivals arrivals(keep == KeepReply::Yes ? &kept : nullptr);
    std::thread receiver(
        [&arrivals, &session, &credentials, &raw, conn = std::move(*conn)]() mutable {
            try {
                char* room = nullptr;
                auto outcome = detail::ReadPieces(
                    conn, session, credentials,
                    [&](std::size_t chunk) {
                        room = arrivals.Room(chunk);
                        return room;
                    },
                    [&](std::size_t filled) {
                        if (raw) {
                            raw->Append(std::string_view(room, filled));
                        }
                        if (!arrivals.Arrived(filled)) {
                            throw Abandoned{};
                        }
                    },
                    [](std::uint64_t) {});
                arrivals.Finish(std::move(outcome), nullptr);
            } catch (const Abandoned&) {
                // the connection closes as the thread ends
            } catch (...) {
                arrivals.Finish(detail::ReadTotal{}, std::current_exception());
            }
        });
    const std::size_t chunk = session.Options().read_size;
    std::uint64_t total = 0;
    std::optional<Result<detail::ReadTotal>> outcome;
    std::exception_ptr failure;
    try {
        for (;;) {
            std::optional<std::string> piece = arrivals.Pop(chunk, outcome, failure);
            if (!piece) {
                break;
            }
            total += piece->size();
            decoder.Feed(*piece);
            if (piece->size() == chunk && desktop && callbacks.transfer) {
                callbacks.transfer(total);
            }
            arrivals.Return(std::move(*piece));
        }
    } catch (...) {
        // The sink or the progress callback gave up: the reading thread must
        // end before what it uses goes out of scope.
        arrivals.Abandon();
        receiver.join();
        throw;
    }
    receiver.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (outcome && !*outcome) {
        return Failed(std::move(result), outcome->error(), keep);
    }
    result.byte_count = total;
    // See Session::Fetch: an undecodable reply whose connection ended without a
    // close notification was cut off by the server going away.
    const bool cut_off = outcome && (*outcome)->without_notify;
    const ArrayStreamDecoder::Outcome decoded = decoder.Finish();
    if (cut_off && decoded == ArrayStreamDecoder::Outcome::Invalid) {
        return Failed(std::move(result), detail::CutOffMidReply(credentials, total), keep);
    }
    result.completed = true;

    switch (decoded) {
        case ArrayStreamDecoder::Outcome::Empty:
            result.error = detail::NoReply(outcome ? **outcome : detail::ReadTotal{});
            break;
        case ArrayStreamDecoder::Outcome::NotArray:
            reporter.Stage(callbacks, "Parsing JSON data for " + std::string(activity_name));
            result.whole = DecodeBuffer(decoder.TakeWhole(), [&](std::string_view text) {
                if (cut_off) {
                    return;  // reported below as the broken session it is
                }
                reporter.Failure(
                    Error{ErrorKind::NotJson, {}},
                    {credentials, callbacks, false, [text](const Reporter& r) { r.Text(text); }});
            });
            result.valid = static_cast<bool>(result.whole);
            if (cut_off && result.whole.error() != nullptr &&
                result.whole.error()->kind == ErrorKind::NotJson) {
                result.completed = false;
                result.whole = {};
                return Failed(std::move(result), detail::CutOffMidReply(credentials, total), keep);
            }
            if (!result.valid && result.whole.error() != nullptr) {
                result.error = *result.whole.error();
            }
            if (keep == KeepReply::Yes) {
                result.kept = result.whole;
            }
            break;
        case ArrayStreamDecoder::Outcome::Array:
            reporter.Stage(callbacks, "Parsing JSON data for " + std::string(activity_name));
            result.valid = true;
            result.element_count = decoder.ElementCount();
            if (keep == KeepReply::Yes) {
                result.kept = Reply::Deferred(std::move(kept));
            }
            break;
        case ArrayStreamDecoder::Outcome::Invalid: {
            reporter.Stage(callbacks, "Parsing JSON data for " + std::string(activity_name));
            Error error{ErrorKind::NotJson, "the reply is not a JSON document"};
            reporter.Failure(error, {credentials, callbacks, false, [&](const Reporter& r) {
                                         if (!raw) {
                                             return;
                                         }
                                         std::string text;
                                         raw->ForEach([&](std::string_view bytes) {
                                             text.clear();
                                             Latin1ToUtf8(bytes, text);
                                             r.Text(text);
                                         });
                                     }});
            result.error = error;
            if (keep == KeepReply::Yes) {
                result.kept = Reply::Failed(error);
            }
            break;
        }
    }
    if (keep == KeepReply::Yes) {
        if (!result.kept && result.kept.error() == nullptr && result.error) {
            result.kept = Reply::Failed(*result.error);
        }
        result.kept = ReplyAccess::Completed(std::move(result.kept));
    }
    return result;
}

StreamedReply StreamOrvaneJSONArray(const Credentials& credentials, std::string_view request,
                                    const ElementSink& sink, std::string_view activity_name,
                                    const Callbacks& callbacks, KeepReply keep) {
    return StreamOrvaneJSONArray(DefaultSession(), credentials, request, sink, activity_name,
                                 callbacks, keep);
}

}  // namespace orvanenet
