#include "tests/fuzz/receive_path_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "display/NexHardware.h"
#include "display/NexHardware_internal.h"
#include "display/nex_queue.h"
#include "tests/display/support/display_link.h"

namespace fuzz {

namespace {

constexpr std::size_t kCapacity = QUEUE_SIZE - 1;
constexpr std::uint8_t kTerminator = 0xFF;
constexpr std::size_t kFrameBuffer = 100;

// The bytes of a taken frame as the link lays them out: zeroed buffer, each
// byte other than 0xFF at its position from the code byte on; size the count
// of those bytes.
struct Frame {
  std::vector<std::uint8_t> out = std::vector<std::uint8_t>(kFrameBuffer, 0);
  std::size_t size = 0;
};

// The queue as the display's byte stream: a frame starts at a code byte,
// which is never 0xFF, and ends at the third 0xFF after it, wherever the three
// stand. A 0xFF where a frame would start belongs to no frame: it is what is
// left of a terminator whose frame was cut, and a read discards it.
struct Model {
  std::deque<std::uint8_t> bytes;
  std::uint8_t lasterr = 0xFF;

  // Where the next frame starts: past the leftovers.
  std::deque<std::uint8_t>::const_iterator frame_start() const {
    return std::find_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != kTerminator; });
  }

  bool has_complete_frame() const { return std::count(frame_start(), bytes.cend(), kTerminator) >= 3; }

  // The reader: the first complete frame, or nothing (a full queue without
  // one is emptied).
  std::optional<Frame> take() {
    bytes.erase(bytes.cbegin(), frame_start());
    std::size_t ff = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == kTerminator && ++ff == 3) {
        Frame frame;
        for (std::size_t j = 0; j <= i; ++j) {
          if (bytes[j] != kTerminator) frame.out[j] = bytes[j];
        }
        frame.size = i + 1 - 3;
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(i + 1));
        return frame;
      }
    }
    if (bytes.size() == kCapacity) bytes.clear();
    return std::nullopt;
  }
};

struct HandlerCall {
  const NexEventObj* obj;
  bool press;
  std::vector<std::uint8_t> frame;
  std::size_t size;
};

std::vector<HandlerCall>* g_calls = nullptr;

void on_press(NexEventObj* obj, const std::uint8_t* frame, std::size_t size) {
  g_calls->push_back({obj, true, std::vector<std::uint8_t>(frame, frame + std::min<std::size_t>(size, 4)), size});
}
void on_release(NexEventObj* obj, const std::uint8_t* frame, std::size_t size) {
  g_calls->push_back({obj, false, std::vector<std::uint8_t>(frame, frame + std::min<std::size_t>(size, 4)), size});
}

class Driver {
 public:
  explicit Driver(std::span<const std::uint8_t> program) : program_(program) {
    g_calls = &calls_;
    queue_reset(nex_uart_input_queue());
    nex_lasterr = 0xFF;
    dbSerial_en = 0;
  }
  ~Driver() { g_calls = nullptr; }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  std::string run() {
    while (pos_ < program_.size() && error_.empty()) {
      switch (next() % 4) {
        case 0: append_chunk(); break;
        case 1: event_loop(false, next() % 2 == 1); break;
        case 2: recv_string(next() % (kFrameBuffer + 1)); break;
        default: two_good_frames_after_garbage(); break;
      }
    }
    if (!error_.empty()) std::fprintf(stderr, "receive path: %s\n", error_.c_str());
    return error_;
  }

 private:
  std::uint8_t next() { return pos_ < program_.size() ? program_[pos_++] : 0; }

  void fail(const std::string& what) {
    if (error_.empty()) error_ = what + " (at program byte " + std::to_string(pos_) + ")";
  }

  void store(std::uint8_t byte) {
    const std::uint8_t answer = queue_append_char(nex_uart_input_queue(), byte);
    if (model_.bytes.size() < kCapacity) {
      model_.bytes.push_back(byte);
      if (answer != byte) fail("an append with room answered " + std::to_string(answer));
    } else if (answer != QUEUE_FULL) {
      fail("an append to a full queue did not answer QUEUE_FULL");
    }
    check_queue("append");
  }

  void append_chunk() {
    const std::size_t n = next() % 16 + 1;
    for (std::size_t i = 0; i < n && error_.empty(); ++i) store(next());
  }

  // Compares the real ring, from read_offset to write_offset, with the model.
  void check_queue(const char* after) {
    const queue* q = nex_uart_input_queue();
    if (q->read_offset >= QUEUE_SIZE || q->write_offset >= QUEUE_SIZE) {
      fail(std::string("offsets out of range after ") + after);
      return;
    }
    const std::deque<std::uint8_t> real = test::queued();
    if (real != model_.bytes) {
      fail(std::string("queue holds ") + std::to_string(real.size()) + " bytes, expected " +
           std::to_string(model_.bytes.size()) + ", or other bytes, after " + after);
    }
    if (nex_lasterr != model_.lasterr) fail(std::string("nex_lasterr differs after ") + after);
  }

  NexEventObj** list(bool null_list) { return null_list ? nullptr : list_; }

  // The handler call the model expects for a taken frame, if any.
  std::optional<HandlerCall> expected_dispatch(const Frame& frame, bool null_list) {
    if (frame.out[0] != 0x65 || null_list || frame.size < 4) return std::nullopt;
    for (NexEventObj** entry = list_; *entry != nullptr; ++entry) {
      NexEventObj* obj = *entry;
      if (obj->pid != frame.out[1] || obj->cid != frame.out[2]) continue;
      const std::vector<std::uint8_t> head(frame.out.begin(), frame.out.begin() + 4);
      if (frame.out[3] == D_PRESS && obj->pushhandler) return HandlerCall{obj, true, head, frame.size};
      if (frame.out[3] == D_RELEASE && obj->pophandler) return HandlerCall{obj, false, head, frame.size};
      return std::nullopt;
    }
    return std::nullopt;
  }

  // One event loop call; answers the frame the model took, if any. The
  // handler calls of earlier calls are kept when `keep_calls` is set.
  std::optional<Frame> event_loop(bool keep_calls, bool null_list) {
    const std::size_t earlier = keep_calls ? calls_.size() : 0;
    calls_.resize(earlier);
    const std::optional<Frame> frame = model_.take();
    std::optional<HandlerCall> expected;
    if (frame) {
      if (frame->out[0] <= DISPLAY_LAST_ERR) model_.lasterr = frame->out[0];
      expected = expected_dispatch(*frame, null_list);
    }
    Nex_Event_Loop(list(null_list));
    check_queue("Nex_Event_Loop");
    const std::size_t ran = calls_.size() - earlier;
    if (ran > 1) fail("one frame ran more than one handler");
    if (expected.has_value() != (ran == 1)) {
      fail(expected ? "a matching touch frame ran no handler" : "a handler ran without a matching frame");
    } else if (expected) {
      const HandlerCall& got = calls_.back();
      if (got.obj != expected->obj || got.press != expected->press || got.frame != expected->frame ||
          got.size != expected->size || got.size < 4) {
        fail("a handler ran for the wrong record, event or bytes");
      }
    }
    return frame;
  }

  void recv_string(std::size_t len) {
    std::vector<char> buffer(len, '\x5A');  // exactly len bytes: any overrun is caught
    const std::vector<char> before = buffer;
    std::uint16_t expected_result = 0;
    std::vector<char> expected = buffer;
    if (len > 0) {
      if (const std::optional<Frame> frame = model_.take()) {
        const std::uint8_t code = frame->out[0];
        if (code <= DISPLAY_LAST_ERR) {
          model_.lasterr = code;
        } else if (code == 0x70) {
          const std::size_t n = std::min(frame->size, len);
          std::size_t i = 0;
          for (; i + 1 < n && frame->out[1 + i] != 0; ++i) expected[i] = static_cast<char>(frame->out[1 + i]);
          expected_result = static_cast<std::uint16_t>(i);
          for (; i < n; ++i) expected[i] = '\0';
        }
      }
    }
    const std::uint16_t result =
        Nex_Recv_String(len == 0 ? nullptr : buffer.data(), static_cast<std::uint16_t>(len));
    check_queue("Nex_Recv_String");
    if (result != expected_result) fail("Nex_Recv_String answered " + std::to_string(result));
    if (buffer != expected) fail("Nex_Recv_String stored other text than the frame carried");
  }

  // Two well-formed frames arrive behind whatever is queued, the link reading
  // after the bytes the program picks and whenever the queue is full, so
  // neither loses a byte to a full queue. The first may be swallowed by an
  // open frame before it; the second must be taken whole.
  void two_good_frames_after_garbage() {
    static const std::vector<std::uint8_t> kFirstFrames[] = {
        {0x1A, 0xFF, 0xFF, 0xFF},                    // return code
        {0x65, 0x00, 0x01, 0x01, 0xFF, 0xFF, 0xFF},  // touch on the first record
        {0x70, 'o', 'k', 0xFF, 0xFF, 0xFF},          // string answer
        {0x66, 0x00, 0xFF, 0xFF, 0xFF},              // current page
    };
    static const std::vector<std::uint8_t> kSecond = {0x65, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0xFF};
    std::vector<std::uint8_t> stream = kFirstFrames[next() % std::size(kFirstFrames)];
    stream.insert(stream.end(), kSecond.begin(), kSecond.end());
    const unsigned low = next();
    const unsigned reads_after = low | static_cast<unsigned>(next()) << 8;  // bit i: a read after byte i

    calls_.clear();
    for (std::size_t i = 0; i < stream.size() && error_.empty(); ++i) {
      if (model_.bytes.size() == kCapacity) event_loop(true, false);
      if (model_.bytes.size() == kCapacity) {
        fail("a read of a full queue made no room");
        return;
      }
      store(stream[i]);
      if ((reads_after >> i & 1U) != 0) event_loop(true, false);
    }
    // The frames still queued are taken, one a call.
    for (std::size_t calls = 0; model_.has_complete_frame() && error_.empty(); ++calls) {
      if (calls > kCapacity / 4) {
        fail("queued frames were not taken within a bounded number of calls");
        return;
      }
      event_loop(true, false);
    }
    if (!error_.empty()) return;
    const std::vector<std::uint8_t> head(kSecond.begin(), kSecond.begin() + 4);
    if (calls_.empty() || calls_.back().obj != &second_ || !calls_.back().press || calls_.back().size != 4 ||
        calls_.back().frame != head) {
      fail("the second of two well-formed frames after garbage was not dispatched intact");
    }
  }

  std::span<const std::uint8_t> program_;
  std::size_t pos_ = 0;
  Model model_;
  std::vector<HandlerCall> calls_;
  std::string error_;
  // Two records with the same ids: only the first may ever run.
  NexEventObj first_{0, 1, "b0", on_press, on_release};
  NexEventObj shadowed_{0, 1, "b0copy", on_press, on_release};
  NexEventObj second_{0, 2, "b1", on_press, nullptr};
  NexEventObj* list_[4] = {&first_, &shadowed_, &second_, nullptr};
};

}  // namespace

std::string run_receive_program(std::span<const std::uint8_t> program) {
  Driver driver(program);
  return driver.run();
}

}  // namespace fuzz
