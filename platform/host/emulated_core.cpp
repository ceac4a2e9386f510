#include "emulated_core.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cycle_model.h"
#include "models/clock_tree.h"
#include "models/exception_state.h"
#include "models/peripheral_model.h"
#include "models/scheduler.h"
#include "platform/registers.h"
#include "unicorn_library.h"

namespace simchip {

namespace {

// Memory of the STM32F103RB (medium density): 128 KiB of flash, also seen at
// address 0 when the chip boots from flash, and 20 KiB of SRAM.
constexpr std::uint32_t kFlashSize = 128 * 1024;
constexpr std::uint32_t kBootAlias = 0x00000000;
constexpr std::uint32_t kSramBase = 0x20000000;
constexpr std::uint32_t kSramSize = 20 * 1024;
constexpr std::uint8_t kErased = 0xFF;  // flash outside the image

// What the bus decodes: the peripheral blocks (APB1, APB2, AHB), their
// bit-band alias, and the system control space (SysTick, NVIC, SCB).
constexpr std::uint32_t kPeripheralSize = 0x00030000;
constexpr std::uint32_t kBitBandSize = PERIPH_SIZE * 32;
constexpr std::uint32_t kSystemControlBase = 0xE000E000;
constexpr std::uint32_t kSystemControlSize = 0x1000;
constexpr std::uint32_t kDebugBase = DBGMCU_CR & ~0xFFFu;  // the page of DBGMCU_CR
constexpr std::uint32_t kDebugSize = 0x1000;

// RAM is painted with this word before reset; the stack's high-water mark is
// the lowest word of the stack region that no longer holds it.
constexpr std::uint32_t kPaint = 0xC5C5C5C5;

// Exception entry and return (Armv7-M).
constexpr std::uint32_t kFrameWords = 8;  // R0-R3, R12, LR, return address, xPSR
constexpr std::uint32_t kFrameBytes = kFrameWords * 4;
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrRealigned = 1u << 9;  // the frame was moved down 4 bytes to align it
constexpr std::uint32_t kXpsrIt = 3u << 25 | 0x3Fu << 10;  // ITSTATE[1:0] and ITSTATE[7:2]
constexpr std::uint32_t kIpsrMask = 0x1FF;
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1;  // back to handler mode, main stack
constexpr std::uint32_t kExcReturnThread = 0xFFFFFFF9;   // back to thread mode, main stack
constexpr std::uint32_t kExcReturnFirst = 0xFFFFFFF0;    // a branch at or above this returns
constexpr std::uint32_t kThumbBit = 1;
// The exception number the emulator reports for a fetch from a region that
// never holds code (the peripherals, the system space).
constexpr std::uint32_t kPrefetchAbort = 3;

// The registers by number: r0..r12, sp, lr, pc, xpsr (as Injection::reg and
// the register fields of an instruction count them), then msp, psp, primask,
// basepri, faultmask, control (as a debugger numbers them).
constexpr int kRegisters[EmulatedCore::kRegisterCount] = {
    UC_ARM_REG_R0,   UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,      UC_ARM_REG_R4,     UC_ARM_REG_R5,
    UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,      UC_ARM_REG_R10,    UC_ARM_REG_R11,
    UC_ARM_REG_R12,  UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_PC,      UC_ARM_REG_XPSR,   UC_ARM_REG_MSP,
    UC_ARM_REG_PSP,  UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};

// SDIV or UDIV (first halfword, second halfword).
constexpr bool is_divide(std::uint16_t hw1, std::uint16_t hw2) {
  return (hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0xF0) == 0xF0;
}

const char* exception_name(std::uint32_t exception) {
  switch (exception) {
    case HARDFAULT_EXCEPTION: return "HardFault";
    case MEMMANAGE_EXCEPTION: return "MemManage";
    case BUSFAULT_EXCEPTION: return "BusFault";
    case USAGEFAULT_EXCEPTION: return "UsageFault";
    default: return "exception";
  }
}

// SHCSR's enable of a configurable fault.
std::uint32_t enable_bit(std::uint32_t exception) {
  switch (exception) {
    case MEMMANAGE_EXCEPTION: return SCB_SHCSR_MEMFAULTENA;
    case BUSFAULT_EXCEPTION: return SCB_SHCSR_BUSFAULTENA;
    case USAGEFAULT_EXCEPTION: return SCB_SHCSR_USGFAULTENA;
    default: return 0;
  }
}

std::string hex32(std::uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

bool in_range(std::uint32_t address, std::uint32_t base, std::uint32_t size) {
  return address >= base && address - base < size;
}

}  // namespace

struct EmulatedCore::Impl {
  // One mapped window of the bus, for the access callbacks.
  struct Window {
    Impl* impl;
    std::uint32_t base;
  };

  // An exception being handled, innermost last.
  struct Frame {
    Activation activation;
    std::uint32_t exc_return;
    std::uint64_t instructions_at_entry;
    std::uint64_t cycles_at_entry;
    std::uint64_t nested_instructions = 0;
    std::uint64_t nested_cycles = 0;
  };

  // An image refused here closes the engine it opened: the destructor does
  // not run for a constructor that throws.
  Impl(const FirmwareImage& image, Options opts) : options(opts) {
    try {
      set_up(image);
    } catch (...) {
      if (uc != nullptr) unicorn.close(uc);
      throw;
    }
  }

  void set_up(const FirmwareImage& image) {
    check(unicorn.open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "open");
    check(unicorn.ctl(uc, UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1), UC_CPU_ARM_CORTEX_M3), "CPU model");
    // The emulator runs on the core's own buffers: the core reads code,
    // stacks frames and reads RAM there directly.
    check(unicorn.mem_map_ptr(uc, FLASH_BASE, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
    check(unicorn.mem_map_ptr(uc, kBootAlias, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map boot alias");
    check(unicorn.mem_map_ptr(uc, kSramBase, kSramSize, UC_PROT_ALL, sram.data()), "map SRAM");
    windows = {Window{this, PERIPH_BASE}, Window{this, PERIPH_BB_BASE}, Window{this, kSystemControlBase},
               Window{this, kDebugBase}};
    const std::uint32_t sizes[] = {kPeripheralSize, kBitBandSize, kSystemControlSize, kDebugSize};
    for (std::size_t i = 0; i < windows.size(); ++i) {
      check(unicorn.mmio_map(uc, windows[i].base, sizes[i], &Impl::bus_read, &windows[i], &Impl::bus_write, &windows[i]),
            "map peripherals");
    }

    std::fill(flash.begin(), flash.end(), kErased);
    for (const ImageSegment& segment : image.segments) {
      if (segment.bytes.size() > kFlashSize || !in_range(segment.address, FLASH_BASE, kFlashSize) ||
          segment.address - FLASH_BASE > kFlashSize - segment.bytes.size()) {
        throw ImageError(image.origin + ": a segment at " + hex32(segment.address) + " (" +
                         std::to_string(segment.bytes.size()) + " bytes) does not lie in the flash of the chip");
      }
      std::copy(segment.bytes.begin(), segment.bytes.end(), flash.begin() + (segment.address - FLASH_BASE));
    }
    code.resize(kFlashSize / 2);
    for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<std::uint16_t>(flash[2 * i] | flash[2 * i + 1] << 8);
    block_costs.resize(kFlashSize / 2);

    clock_setup = image.symbol("SystemInit").value_or(0) & ~kThumbBit;
    initial_sp = word_at_flash(0);
    stack_top = image.symbol("_estack").value_or(initial_sp);
    stack_size = image.symbol("__stack_size").value_or(stack_top - kSramBase);
    if (!in_range(stack_top - 1, kSramBase, kSramSize) || stack_size > stack_top - kSramBase) {
      throw ImageError(image.origin + ": its stack (" + hex32(stack_top) + ") does not lie in the SRAM of the chip");
    }

    uc_hook hook;
    check(unicorn.hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), this, 1, 0), "block hook");
    check(unicorn.hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_interrupt), this, 1, 0), "interrupt hook");
    check(unicorn.hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Impl::on_invalid_access), this, 1, 0),
          "access hook");
    if (options.check_instruction_count) {
      check(unicorn.hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_instruction), this, 1, 0), "code hook");
    }
    // CCR's DIV_0_TRP: the emulator divides by zero without a trap (it
    // answers 0), so each divide of the image is looked at before it runs.
    for (std::size_t i = 0; i + 1 < code.size(); ++i) {
      if (code[i] == kYield || code[i] == kWfe) {
        const std::uint64_t at = FLASH_BASE + 2 * i;
        check(unicorn.hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_wait_hint), this, at, at),
              "wait hook");
      }
      if (!is_divide(code[i], code[i + 1])) continue;
      const std::uint64_t at = FLASH_BASE + 2 * i;
      check(unicorn.hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_divide), this, at, at), "divide hook");
    }
  }

  ~Impl() { unicorn.close(uc); }

  void check(uc_err err, const char* what) const {
    if (err != UC_ERR_OK) throw BusFault(std::string("instruction set emulator: ") + what + ": " + unicorn.strerror(err));
  }

  std::uint32_t word_at_flash(std::uint32_t offset) const {
    return flash[offset] | flash[offset + 1] << 8 | flash[offset + 2] << 16 | static_cast<std::uint32_t>(flash[offset + 3]) << 24;
  }

  // ---- registers and memory -------------------------------------------------------
  std::uint32_t reg(int id) const {
    std::uint32_t value = 0;
    unicorn.reg_read(uc, id, &value);
    return value;
  }
  void set_reg(int id, std::uint32_t value) { unicorn.reg_write(uc, id, &value); }

  // Registers read or written together, in one call into the emulator.
  template <std::size_t N>
  void read(const int (&ids)[N], std::uint32_t (&values)[N]) const {
    void* pointers[N];
    for (std::size_t i = 0; i < N; ++i) pointers[i] = &values[i];
    unicorn.reg_read_batch(uc, const_cast<int*>(ids), pointers, static_cast<int>(N));
  }
  struct RegisterBatch {
    static constexpr int kMost = 10;
    int ids[kMost];
    std::uint32_t values[kMost];
    int count = 0;
    void set(int id, std::uint32_t value) {
      ids[count] = id;
      values[count++] = value;
    }
  };
  // In the order they were set.
  void write(RegisterBatch& batch) {
    void* pointers[RegisterBatch::kMost];
    for (int i = 0; i < batch.count; ++i) pointers[i] = &batch.values[i];
    unicorn.reg_write_batch(uc, batch.ids, pointers, batch.count);
    batch.count = 0;
  }

  // The bytes [address, address + size) of flash, its boot alias or SRAM;
  // null where they do not all lie in one of them.
  std::uint8_t* bytes_at(std::uint32_t address, std::size_t size) const {
    const auto within = [&](std::uint32_t base, std::span<std::uint8_t> region) -> std::uint8_t* {
      if (!in_range(address, base, static_cast<std::uint32_t>(region.size())) || size > region.size() - (address - base)) {
        return nullptr;
      }
      return region.data() + (address - base);
    };
    if (std::uint8_t* p = within(kSramBase, sram)) return p;
    if (std::uint8_t* p = within(FLASH_BASE, flash)) return p;
    return within(kBootAlias, flash);
  }

  std::uint32_t load(std::uint32_t address) const {
    const std::uint8_t* p = bytes_at(address, 4);
    if (p == nullptr) throw BusFault("the core cannot read " + hex32(address) + " (stack or vector table outside memory)");
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
  }
  void store(std::uint32_t address, std::uint32_t value) {
    if (!in_range(address, kSramBase, kSramSize) || address - kSramBase > kSramSize - 4) {
      throw BusFault("the core cannot stack to " + hex32(address) + " (stack pointer outside SRAM)");
    }
    std::memcpy(&sram[address - kSramBase], &value, 4);
  }

  // The halfwords of code at [address, address + bytes): the core's copy of
  // flash, or gathered into `scratch` from RAM; empty outside memory.
  std::span<const std::uint16_t> code_at(std::uint32_t address, std::uint32_t bytes, std::vector<std::uint16_t>& scratch) const {
    if (in_range(address, FLASH_BASE, kFlashSize) && bytes <= kFlashSize - (address - FLASH_BASE)) {
      return std::span<const std::uint16_t>(code).subspan((address - FLASH_BASE) / 2, bytes / 2);
    }
    const std::uint8_t* p = bytes_at(address, bytes);
    if (p == nullptr) return {};
    scratch.resize(bytes / 2);
    std::memcpy(scratch.data(), p, scratch.size() * 2);
    return scratch;
  }

  // The emulator reports the PC of a block's first instruction during an
  // access: the access is the block's first load or store that is not
  // PC-relative (a literal load reaches only flash).
  std::uint32_t access_pc() const {
    std::uint32_t pc = reg(UC_ARM_REG_PC) & ~kThumbBit;
    const std::uint32_t end = last_block_end > pc ? last_block_end : pc;
    for (std::uint32_t at = pc; at < end;) {
      if (bytes_at(at, 4) == nullptr) break;
      if (is_data_access(halfword(at), halfword(at + 2))) return at;
      at += static_cast<std::uint32_t>(instruction_length(halfword(at)));
    }
    return pc;
  }

  static bool is_data_access(std::uint16_t hw1, std::uint16_t hw2) {
    (void)hw2;
    if (instruction_length(hw1) == 2) {
      return (hw1 >> 12) == 0x5 || (hw1 >> 13) == 0x3 || (hw1 >> 12) == 0x8 || (hw1 >> 12) == 0xC;
    }
    return ((hw1 & 0xFE00) == 0xF800 && (hw1 & 0xF) != 0xF) || (hw1 & 0xFE00) == 0xE800;
  }

  // "PC 0x08000ABC (instruction 0x6813)" for fault messages.
  std::string where() const { return where(reg(UC_ARM_REG_PC) & ~kThumbBit); }
  std::string access_where() const { return where(access_pc()); }
  std::string where(std::uint32_t pc) const {
    std::string text = "PC " + hex32(pc);
    if (bytes_at(pc, 2) != nullptr) {
      const std::uint16_t first = halfword(pc);
      char insn[32];
      if (instruction_length(first) == 4 && bytes_at(pc + 2, 2) != nullptr) {
        std::snprintf(insn, sizeof insn, "0x%04X %04X", first, halfword(pc + 2));
      } else {
        std::snprintf(insn, sizeof insn, "0x%04X", first);
      }
      text += std::string(" (instruction ") + insn + ")";
    }
    if (!frames.empty()) text += ", in exception " + std::to_string(frames.back().activation.exception);
    return text;
  }

  // Remembers a failure in a callback (nothing may unwind through the
  // emulator) and stops it; run() rethrows it.
  void fail_in_callback() {
    if (!failure) failure = std::current_exception();
    unicorn.emu_stop(uc);
  }

  // ---- time --------------------------------------------------------------------------
  void charge(std::uint64_t cycles) {
    total_cycles += cycles;
    Ticks ticks = cycles * core_cycle;
    // Time charged for code that then did not run is taken off what follows.
    const Ticks taken_off = std::min(ticks, credit);
    credit -= taken_off;
    ticks -= taken_off;
    chip->scheduler.pass(ticks);
    code_ticks += ticks;
  }

  // The clock tree tells of every change of the clocks and the wait states
  // (EmulatedCore::clocks_changed); core_cycle is 0 while HCLK cannot be
  // timed, which the write that made it so reports (bus_write).
  void take_clocks(const ClockTree& clocks) {
    core_cycle = clocks.core_cycle_or_zero();
    wait_states = clocks.flash_wait_states();
  }

  // What a block charges at its start, with the wait states set now.
  struct BlockCharge {
    std::uint32_t instructions = 0;
    bool enables_interrupts = false;
    bool closes_with_wfi = false;
    bool spins = false;       // a branch to itself alone
    std::uint64_t cycles = 0;  // with its closing branch not taken
    std::uint64_t taken = 0;   // more if it is taken
  };

  BlockCharge charge_for(const BlockCost& cost, std::uint32_t address, std::uint32_t size) const {
    return BlockCharge{cost.instructions,
                       cost.enables_interrupts,
                       cost.closes_with_wfi,
                       size == 2 && cost.instructions == 1 && halfword(address) == kBranchToSelf,
                       cost.cycles - cost.untaken_cycles + std::uint64_t{cost.flash_waits - cost.untaken_waits} * wait_states,
                       cost.untaken_cycles + std::uint64_t{cost.untaken_waits} * wait_states};
  }

  const BlockCharge& charge_of(std::uint32_t address, std::uint32_t size) {
    if (in_range(address, FLASH_BASE, kFlashSize) && size <= kFlashSize - (address - FLASH_BASE)) {
      CachedCost& cached = block_costs[(address - FLASH_BASE) / 2];
      if (cached.size != size || cached.wait_states != wait_states) {
        cached.size = size;
        cached.wait_states = wait_states;
        cached.charge = charge_for(block_cost(std::span(code).subspan((address - FLASH_BASE) / 2, size / 2)), address, size);
      }
      return cached.charge;
    }
    // Code outside flash (in RAM): read each time.
    other_charge = charge_for(block_cost(code_at(address, size & ~1u, scratch_code)), address, size);
    return other_charge;
  }

  // A block is about to run: its cost is charged now.
  [[gnu::always_inline]] void block(std::uint32_t address, std::uint32_t size) {
    if (block_owed) [[unlikely]] {
      if (held) {
        block_owed = false;
        if (resume_held(address)) return;
      } else {
        // A hook wrote the PC and then found the run loop has to see to the
        // core: nothing runs before it has.
        stopped_before = address;
        unicorn.emu_stop(uc);
        return;
      }
    }
    if (address >= kExcReturnFirst) return;  // the return branch of a handler, handled as an exception
    settle_branch(address);
    if (address == clock_setup && startup_cycles == 0) startup_cycles = total_cycles;
    const BlockCharge& cost = charge_of(address, size);
    last_charge = &cost != &other_charge ? &cost : nullptr;
    last_charge_waits = wait_states;
    instructions += cost.instructions;
    charge(cost.cycles);
    last_block = address;
    last_block_end = address + size;
    pending_taken = cost.taken;
    wfi_end = cost.closes_with_wfi ? address + size : 0;
    // After a `cpsie i` an interrupt held back by PRIMASK is taken.
    const bool unmasked = std::exchange(enabled_interrupts, cost.enables_interrupts);
    if (address == hang_at || cost.spins) {
      // A branch to itself: only an exception (or a reset) ends it, so time
      // moves on to the next event, as at `yield`.
      spinning = true;
      stopped_before = address;
      unicorn.emu_stop(uc);
      return;
    }
    if (chip->scheduler.now() < stop_at && !stop_at_block && !(unmasked && chip->exceptions.next_exception()) &&
        !attach_requested.load(std::memory_order_relaxed)) {
      return;
    }
    if (serve_before_block(address)) return;
    stop_at_block = false;
    stopped_before = address;
    unicorn.emu_stop(uc);
  }

  // The emulator would stop before the block at `address` (time has reached
  // the next event, an exception became pending): what the run loop does
  // then, done here without stopping it: the block is given back, the due
  // events run, a pending exception is entered, and the emulator goes on at
  // the PC written (the block again, or a handler). Answers false, having
  // done nothing, where the run loop has more to do than that; and false
  // after the events where they leave it more (a reset, an injection, a
  // lock-up, a trap to set up).
  bool serve_before_block(std::uint32_t address) {
    if (!can_serve()) return false;
    set_reg(UC_ARM_REG_PC, address | kThumbBit);
    stop_at_block = false;
    settle_stop(address);
    hint_resume = kNoAddress;
    if (!serve_loop_top()) halt();
    return true;
  }

  // Before a `yield` or `wfe` that closes its block: what the run loop does
  // when the emulator stops past it (time moves on to the next event), done
  // here; the emulator goes on past it. Where the loop has more to do, the
  // emulator stops after the wait.
  static void on_wait_hint(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    static_cast<Impl*>(self)->wait_hint(static_cast<std::uint32_t>(address));
  }

  void wait_hint(std::uint32_t at) {
    const std::uint32_t next = at + 2;
    if (last_block_end != next || !can_serve()) return;
    set_reg(UC_ARM_REG_PC, next | kThumbBit);
    stop_at_block = false;
    settle_stop(next);
    hint_resume = next;
    instructions_at_resume = instructions;
    running = false;
    try {
      wait_for_event();
    } catch (...) {
      failure = std::current_exception();
    }
    running = true;
    if (!failure && serve_loop_top()) return;
    keep_hint = true;
    halt();
  }

  // The emulator stops where a hook has sent it, before anything runs there.
  void halt() {
    block_owed = true;
    unicorn.emu_stop(uc);
  }

  // Nothing but events and exceptions for the run loop to see to.
  bool can_serve() const {
    return debugger == nullptr && !options.check_instruction_count && injections.empty() && !fault && !failure &&
           !skip_now && !reset_pending && !ccr_written && !locked_up && !debug_changed;
  }

  // The top of the run loop, in a hook: false where the emulator must stop
  // for the loop after all.
  // for the loop after all. The emulator goes on at the PC written, or at
  // the handler of an exception entered.
  bool serve_loop_top() {
    running = false;
    try {
      chip->scheduler.check_deadline();
      chip->scheduler.run_due();
      if (!injections.empty() || reset_pending || ccr_written || locked_up || debug_changed || failure) {
        running = true;
        return false;
      }
      deliver_debug_stop();  // no debugger: forgets an attach asked for
      take_exceptions();
    } catch (...) {
      failure = std::current_exception();
    }
    running = true;
    if (failure || locked_up) return false;
    stop_at = next_stop();
    return true;
  }

  Ticks next_stop() const {
    const Scheduler& scheduler = chip->scheduler;
    return std::min(scheduler.deadline(), scheduler.empty() ? kNever : scheduler.next_event_at());
  }

  // An exception became pending. Inside an access the emulator must not be
  // stopped: it leaves the PC at the start of the block, after the block's
  // instructions up to the access have run, so the resumed block would run
  // them (and the access) a second time. The stop waits for the next block.
  void request_stop() {
    if (in_access) {
      stop_at_block = true;
    } else {
      unicorn.emu_stop(uc);
    }
  }

  std::uint16_t halfword(std::uint32_t address) const {
    const std::uint8_t* p = bytes_at(address, 2);
    return p != nullptr ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : 0;
  }

  // The last block's closing conditional branch: taken unless the code goes
  // on right after it.
  void settle_branch(std::uint32_t next) {
    if (pending_taken != 0 && next != last_block_end) charge(pending_taken);
    pending_taken = 0;
  }

  // ---- a debugger's stop inside a block ----------------------------------------------
  // A block is charged, and events and exceptions are served, where it
  // starts. A debugger's stop inside it (a step, a breakpoint, a watch)
  // leaves that as it is: the rest of the block, charged already, runs when
  // the emulator goes on there, and what waits for the next block's start
  // (an exception a write made pending, a deferred fault) waits on. Only the
  // instruction count is exact at the stop; the rest is counted again when it runs.
  struct Held {
    std::uint32_t pc;            // where the block goes on
    std::uint64_t instructions;  // from there to its end
  };

  // The emulator stopped for the debugger at `pc` with nothing else to see to:
  // the rest of the block from there is held for when it goes on.
  bool can_hold(uc_err err, std::uint32_t pc) const {
    return err == UC_ERR_OK && pc >= last_block && pc < last_block_end && !failure && !skip_now &&
           !(fault && fault->pc == pc);
  }

  void hold(std::uint32_t pc) {
    const BlockCost rest = block_cost(code_at(pc, (last_block_end - pc) & ~1u, scratch_code));
    instructions -= rest.instructions;
    held = Held{pc, rest.instructions};
    // The emulator keeps an IT block's state in the translated code: it is
    // put in xPSR here, for the debugger to see and the rest to run under.
    const std::uint32_t it = it_state_at(pc);
    set_reg(UC_ARM_REG_XPSR, (reg(UC_ARM_REG_XPSR) & ~kXpsrIt) | (it & 3) << 25 | (it >> 2) << 10);
  }

  // ITSTATE for the instruction at `pc`, from the charged block's start
  // (where no IT block is under way).
  std::uint32_t it_state_at(std::uint32_t pc) const {
    std::uint32_t state = 0;
    for (std::uint32_t at = last_block; at < pc; at += static_cast<std::uint32_t>(instruction_length(halfword(at)))) {
      const std::uint16_t first = halfword(at);
      if ((first & 0xFF00) == 0xBF00 && (first & 0xF) != 0) {
        state = first & 0xFF;  // IT: firstcond and mask
      } else if (state != 0) {
        state = (state & 7) == 0 ? 0 : (state & 0xE0) | ((state << 1) & 0x1F);
      }
    }
    return state;
  }

  // The debugger went on elsewhere, or asked for what only the run loop
  // does: the rest of the block is given back as after any other stop.
  void release_held() {
    const Held h = *std::exchange(held, std::nullopt);
    instructions += h.instructions;
    settle_stop(h.pc);
  }

  // The first block after a stop inside one: true where it is the rest of
  // that block (charged already).
  [[gnu::noinline]] bool resume_held(std::uint32_t address) {
    if (held->pc != address) {
      release_held();
      return false;
    }
    instructions += std::exchange(held, std::nullopt)->instructions;
    return true;
  }

  // After the emulator stops: a block it left part-way, or did not start
  // (a stop asked for in its own block hook), counts only what ran.
  void settle_stop(std::uint32_t pc) {
    if (pc >= last_block && pc < last_block_end) {
      std::uint64_t cycles;
      if (pc == last_block && last_charge != nullptr && last_charge_waits == wait_states) {
        // None of it ran: what it was charged (a block of flash, the wait states as they were).
        instructions -= last_charge->instructions;
        cycles = last_charge->cycles;
      } else {
        const BlockCost unrun = block_cost(code_at(pc, (last_block_end - pc) & ~1u, scratch_code));
        instructions -= unrun.instructions;
        cycles = unrun.cycles - unrun.untaken_cycles + std::uint64_t{unrun.flash_waits - unrun.untaken_waits} * wait_states;
      }
      total_cycles -= cycles;
      credit += cycles * core_cycle;
      pending_taken = 0;
      last_block_end = pc;
    }
    settle_branch(pc);
    last_block = last_block_end = 0;
  }

  // ---- exceptions --------------------------------------------------------------------
  // Goes on at the handler of `exception` (just entered). A vector without
  // the Thumb bit (an empty slot) faults on the handler's first instruction
  // with INVSTATE, as on the chip.
  // `batch` holds what entry or tail-chaining writes besides: all of it is
  // written before the handler runs or the fault is taken.
  void branch_to_vector(std::uint32_t exception, RegisterBatch& batch) {
    const std::uint32_t slot = chip->chip.peek32(SCB_VTOR) + 4 * exception;
    const std::uint32_t handler = load(slot);
    if (handler & kThumbBit) {
      batch.set(UC_ARM_REG_PC, handler);
      write(batch);
      return;
    }
    write(batch);
    take_fault(Fault{USAGEFAULT_EXCEPTION, SCB_CFSR_INVSTATE, handler, 0,
                     "exception " + std::to_string(exception) + ": the vector at " + hex32(slot) + " holds " +
                         hex32(handler) + ", not a Thumb address"});
  }

  // The exception becomes the active one; IPSR shows it to `mrs` (the
  // emulator keeps no handler mode of its own).
  void push_frame(const PendingException& exception, std::uint32_t exc_return, RegisterBatch& batch) {
    const Activation activation = chip->exceptions.activate(exception);
    frames.push_back(Frame{activation, exc_return, instructions, total_cycles});
    batch.set(UC_ARM_REG_IPSR, exception.number);
  }

  // Architectural entry: the frame on the main stack, LR = EXC_RETURN, the
  // vector from the table at VTOR.
  void enter(const PendingException& exception) {
    // R0-R3, R12, LR, the return address, xPSR (as stacked), then SP.
    static constexpr int kRead[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3, UC_ARM_REG_R12,
                                    UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR, UC_ARM_REG_SP};
    std::uint32_t words[std::size(kRead)];
    read(kRead, words);
    const std::uint32_t sp = words[8];
    std::uint32_t frame = sp - kFrameBytes;
    std::uint32_t xpsr = (words[7] & ~(kIpsrMask | kXpsrRealigned)) | kXpsrThumb;
    if (!frames.empty()) xpsr |= frames.back().activation.exception;
    if (frame & 4) {
      frame &= ~4u;
      xpsr |= kXpsrRealigned;
    }
    const std::uint32_t exc_return = frames.empty() ? kExcReturnThread : kExcReturnHandler;
    if (!in_range(frame, kSramBase, kSramSize) || frame - kSramBase > kSramSize - kFrameBytes) {
      stacking_failed(exception, frame, exc_return);
      return;
    }
    words[6] &= ~kThumbBit;
    words[7] = xpsr;
    for (std::uint32_t i = 0; i < kFrameWords; ++i) {
      store(frame + 4 * i, words[i]);
      note_ram(frame + 4 * i, 4, true);
    }
    RegisterBatch batch;
    batch.set(UC_ARM_REG_SP, frame);
    batch.set(UC_ARM_REG_LR, exc_return);
    charge(kIrqEntryCycles);
    push_frame(exception, exc_return, batch);
    branch_to_vector(exception.number, batch);
  }

  // ---- faults ------------------------------------------------------------------------
  // A fault the core found in an instruction, taken once the emulator has stopped.
  struct Fault {
    std::uint32_t exception;    // the fault it is: MemManage, BusFault or UsageFault (HardFault for no other)
    std::uint32_t cfsr;         // the CFSR bits it sets
    std::uint32_t pc;           // of the faulting instruction: the return address stacked
    std::uint32_t address = 0;  // into BFAR or MMFAR, where cfsr has BFARVALID or MMARVALID
    std::string what;           // for the message when the fault stops the run
  };

  bool masked() const { return (reg(UC_ARM_REG_PRIMASK) & 1) != 0; }

  // HardFault or NMI runs: a fault now cannot be taken.
  bool in_hard_fault() const { return !frames.empty() && frames.back().activation.exception <= HARDFAULT_EXCEPTION; }

  // The fault as the Cortex-M3 takes it: the configurable fault where SHCSR
  // enables it and its priority pre-empts what runs (PRIMASK set runs at
  // priority 0), else HardFault with HFSR.FORCED; one that HardFault cannot
  // take (it runs already) locks the core up until a reset. Observers hear of
  // each; with stop-on-fault the run ends there.
  void take_fault(const Fault& fault) {
    FaultStatus& status = chip->exceptions.faults;
    status.cfsr |= fault.cfsr;
    if (fault.cfsr & SCB_CFSR_BFARVALID) status.bfar = fault.address;
    if (fault.cfsr & SCB_CFSR_MMARVALID) status.mmfar = fault.address;
    const PendingException taken = escalate(fault.exception, masked() ? 0 : chip->exceptions.running_priority());
    const bool lockup = taken.number == HARDFAULT_EXCEPTION && in_hard_fault();
    report_fault(taken.number, fault.pc, lockup, fault.what);
    if (lockup) {
      lock_up();
      return;
    }
    set_reg(UC_ARM_REG_PC, fault.pc | kThumbBit);
    enter(taken);
  }

  // What takes a configurable fault when the core runs at priority
  // `running`: the fault itself where SHCSR enables it and it pre-empts, else
  // HardFault (at a priority above every configurable one) with HFSR.FORCED.
  PendingException escalate(std::uint32_t exception, std::uint32_t running) {
    if (exception != HARDFAULT_EXCEPTION) {
      const std::uint32_t priority = chip->exceptions.system_exception_priority(exception);
      if ((chip->exceptions.faults.shcsr & enable_bit(exception)) != 0 && priority < running) {
        return PendingException{exception, priority};
      }
      chip->exceptions.faults.hfsr |= SCB_HFSR_FORCED;
    }
    return PendingException{HARDFAULT_EXCEPTION, 0};
  }

  void report_fault(std::uint32_t exception, std::uint32_t pc, bool lockup, const std::string& what) {
    const FaultStatus& status = chip->exceptions.faults;
    const FaultReport report{exception_name(exception), pc, status.cfsr, status.hfsr, lockup};
    for (ChipObserver* observer : chip->observers) observer->on_fault(report, chip->scheduler.now());
    if (chip->stop_on_fault) {
      throw BusFault(std::string(exception_name(exception)) + (lockup ? " (the core locks up)" : "") + ": " + what +
                     " at " + where(pc));
    }
  }

  // The core stops fetching until a reset (only the watchdog brings one).
  void lock_up() {
    locked_up = true;
    if (running) request_stop();
  }

  // Stacking for `exception` would write outside SRAM: the entry goes on
  // without a frame as the derived BusFault (STKERR), or HardFault where that
  // cannot pre-empt `exception`; stacking for HardFault locks the core up.
  void stacking_failed(const PendingException& exception, std::uint32_t frame, std::uint32_t exc_return) {
    FaultStatus& status = chip->exceptions.faults;
    status.cfsr |= SCB_CFSR_STKERR;
    const std::uint32_t pc = reg(UC_ARM_REG_PC) & ~kThumbBit;
    const std::string what = "stacking to " + hex32(frame) + " (outside SRAM)";
    if (exception.number == HARDFAULT_EXCEPTION || in_hard_fault()) {
      report_fault(HARDFAULT_EXCEPTION, pc, true, what);
      lock_up();
      return;
    }
    const PendingException taken = escalate(BUSFAULT_EXCEPTION, exception.priority);
    report_fault(taken.number, pc, false, what);
    RegisterBatch batch;
    batch.set(UC_ARM_REG_SP, frame);
    batch.set(UC_ARM_REG_LR, exc_return);
    charge(kIrqEntryCycles);
    push_frame(taken, exc_return, batch);
    branch_to_vector(taken.number, batch);
  }

  void take_exceptions() {
    if (masked()) return;  // PRIMASK: only a fault may be taken
    while (!locked_up) {
      const auto exception = chip->exceptions.next_exception();
      if (!exception) return;
      enter(*exception);
    }
  }

  void record_path(const Frame& frame) {
    const std::uint64_t run = instructions - frame.instructions_at_entry;
    const std::uint64_t cycles = total_cycles - frame.cycles_at_entry;
    const HandlerPath own{run - frame.nested_instructions, cycles - frame.nested_cycles};
    HandlerPath& longest = handlers[frame.activation.exception];
    if (own.instructions > longest.instructions) longest = own;
    if (frames.size() > 1) {
      Frame& outer = frames[frames.size() - 2];
      outer.nested_instructions += run;
      outer.nested_cycles += cycles + kIrqEntryCycles + kIrqExitCycles;
    }
  }

  // A branch to an EXC_RETURN value: tail-chain into the next exception that
  // may run, or unstack the frame.
  void exception_return(std::uint32_t target) {
    if (frames.empty()) throw BusFault("a branch to " + hex32(target) + " outside any exception handler at " + where());
    const Frame frame = frames.back();
    if ((target | kThumbBit) != frame.exc_return) {
      throw BusFault("exception return to " + hex32(target) + " (only the main stack is modelled; expected " +
                     hex32(frame.exc_return) + ")");
    }
    record_path(frame);
    frames.pop_back();
    chip->exceptions.deactivate(frame.activation);
    RegisterBatch batch;
    if (const auto next = chip->exceptions.next_exception()) {
      charge(kTailChainCycles);
      batch.set(UC_ARM_REG_LR, frame.exc_return);
      push_frame(*next, frame.exc_return, batch);
      branch_to_vector(next->number, batch);
      return;
    }
    const std::uint32_t sp = reg(UC_ARM_REG_SP);
    std::uint32_t words[kFrameWords];
    for (std::uint32_t i = 0; i < kFrameWords; ++i) {
      words[i] = load(sp + 4 * i);
      note_ram(sp + 4 * i, 4, false);
    }
    const int ids[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (std::size_t i = 0; i < std::size(ids); ++i) batch.set(ids[i], words[i]);
    const std::uint32_t xpsr = words[7];
    batch.set(UC_ARM_REG_XPSR, xpsr & ~kXpsrRealigned);  // IPSR back to the interrupted exception's
    batch.set(UC_ARM_REG_SP, sp + kFrameBytes + ((xpsr & kXpsrRealigned) ? 4 : 0));
    batch.set(UC_ARM_REG_PC, words[6] | kThumbBit);
    write(batch);
    charge(kIrqExitCycles);
  }

  // ---- the run -----------------------------------------------------------------------
  void reset() {
    for (std::uint32_t at = 0; at < kSramSize; at += 4) std::memcpy(&sram[at], &kPaint, 4);
    start_from_vectors();
  }

  // The core's state as after reset, SP and PC from the vector table; RAM
  // as it is.
  void start_from_vectors() {
    chip->clocks.core_cycle();  // throws for a core clock it cannot time
    take_clocks(chip->clocks);
    frames.clear();
    debug_stop.reset();
    watch_hit.reset();
    resumed_at = kNoAddress;
    hang_at = kNoAddress;
    skip_now = false;
    drop_skip_hook();
    locked_up = false;
    fault.reset();
    enabled_interrupts = false;
    wfi_end = 0;
    hint_resume = kNoAddress;
    set_reg(UC_ARM_REG_PRIMASK, 0);
    const int ids[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                       UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                       UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12};
    for (const int id : ids) set_reg(id, 0);
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    set_reg(UC_ARM_REG_XPSR, kXpsrThumb);
    set_reg(UC_ARM_REG_SP, initial_sp);
    set_reg(UC_ARM_REG_PC, word_at_flash(4) | kThumbBit);
  }

  // Injected faults wait for the emulator to stop: a register written in an
  // access would not hold.
  void inject(const Injection& injection) {
    if (injection.kind == Injection::Kind::kFlipRam) {
      const std::uint32_t word = injection.address & ~3u;
      if (!in_range(word, kSramBase, kSramSize)) throw BusFault("no RAM at " + hex32(injection.address));
      store(word, load(word) ^ (1u << ((injection.bit + 8 * (injection.address & 3)) % 32)));
      return;
    }
    injections.push_back(injection);
    if (running) request_stop();
  }

  void apply_injections() {
    for (const Injection& injection : std::exchange(injections, {})) {
      const std::uint32_t pc = reg(UC_ARM_REG_PC) & ~kThumbBit;
      switch (injection.kind) {
        case Injection::Kind::kHang: hang_at = pc; break;
        case Injection::Kind::kHangAt: hang_at = injection.address & ~kThumbBit; break;
        case Injection::Kind::kJump: set_reg(UC_ARM_REG_PC, injection.address | kThumbBit); break;
        case Injection::Kind::kSkip: skip_instruction_at(pc); break;
        case Injection::Kind::kSkipAt: skip_at_execution(injection.address & ~kThumbBit, injection.count); break;
        case Injection::Kind::kFlipRegister: {
          const int id = kRegisters[injection.reg];
          std::uint32_t value = reg(id) ^ (1u << injection.bit);
          if (id == UC_ARM_REG_PC) value |= kThumbBit;
          set_reg(id, value);
          break;
        }
        case Injection::Kind::kFlipRam: break;  // done at once
      }
    }
  }

  void skip_instruction_at(std::uint32_t pc) {
    set_reg(UC_ARM_REG_PC, (pc + static_cast<std::uint32_t>(instruction_length(halfword(pc)))) | kThumbBit);
  }

  // A hook on the one address counts the times the core reaches it; code
  // translated before it is translated again with it.
  void skip_at_execution(std::uint32_t address, unsigned count) {
    drop_skip_hook();
    skip_at = address;
    skip_countdown = count;
    check(unicorn.hook_add(uc, &skip_hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_skip_place), this, address,
                           address),
          "skip hook");
    forget_translations(address, 2);
  }

  void drop_skip_hook() {
    if (skip_hook != 0) check(unicorn.hook_del(uc, skip_hook), "skip hook");
    skip_hook = 0;
    skip_at = kNoAddress;
    skip_countdown = 0;
  }

  // Before the instruction at the skip's place runs (not where a block hook
  // stopped the emulator before its block: it runs again then).
  static void on_skip_place(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    const auto at = static_cast<std::uint32_t>(address);
    if (at != impl.skip_at || impl.stopped_before == at || --impl.skip_countdown != 0) return;
    impl.skip_now = true;
    impl.stopped_before = at;
    impl.unicorn.emu_stop(impl.uc);
  }

  // A system reset asked for in an access or an event: the emulator stops
  // (accesses until then do nothing) and the run goes on from the vectors.
  std::uint32_t system_reset() {
    const std::uint32_t pc = in_access ? access_pc() : reg(UC_ARM_REG_PC) & ~kThumbBit;
    reset_pending = true;
    if (running) request_stop();
    return pc;
  }

  // Time moves on to the next event (a wait, a sleep, a lock-up).
  void wait_for_event() {
    const Ticks before = chip->scheduler.now();
    chip->chip.relax();
    relax_ticks += chip->scheduler.now() - before;
  }

  // CCR's UNALIGN_TRP: while set, every halfword or word access to SRAM is
  // checked for its alignment (the emulator itself never traps one).
  void sync_unaligned_trap() {
    const bool trap = (chip->chip.peek32(SCB_CCR) & SCB_CCR_UNALIGN_TRP) != 0;
    keep_sram_hook(unaligned_hook, trap, reinterpret_cast<void*>(&Impl::on_data_access), "alignment hook");
  }

  [[noreturn]] void run() {
    reset();
    Scheduler& scheduler = chip->scheduler;
    for (;;) {
      if (held) {
        // Inside a block the debugger stopped in: it goes on at once.
        if (std::exchange(debug_changed, false)) sync_debug_hooks();
        run_emulator();
        continue;
      }
      scheduler.check_deadline();
      scheduler.run_due();
      if (std::exchange(reset_pending, false)) start_from_vectors();
      if (std::exchange(ccr_written, false)) sync_unaligned_trap();
      if (locked_up) {
        wait_for_event();
        continue;
      }
      if (std::exchange(debug_changed, false)) sync_debug_hooks();
      if (deliver_debug_stop()) continue;
      apply_injections();
      take_exceptions();
      if (locked_up) continue;
      stop_at = next_stop();
      run_emulator();
    }
  }

  // The emulator runs from the PC until something stops it, which is seen to
  // (the run loop's top does the rest).
  void run_emulator() {
    const std::uint32_t start = reg(UC_ARM_REG_PC) | kThumbBit;
    running = true;
    const uc_err err = unicorn.emu_start(uc, start, 0, 0, 0);
    running = false;
    const bool stop_was_asked = std::exchange(stop_at_block, false);
    block_owed = false;
    if (held) release_held();  // stopped before the rest of the block ran
    // Stopped in a block hook, the emulator does not run the block, but
    // its PC may still be that of the last instruction of the block before.
    if (stopped_before != 0) set_reg(UC_ARM_REG_PC, std::exchange(stopped_before, 0) | kThumbBit);
    const std::uint32_t pc = reg(UC_ARM_REG_PC) & ~kThumbBit;
    if (debug_stop && can_hold(err, pc)) {
      hold(pc);
      const bool reset_before = reset_pending;
      if (std::exchange(debug_changed, false)) sync_debug_hooks();
      deliver_debug_stop();
      if ((reg(UC_ARM_REG_PC) & ~kThumbBit) == pc && injections.empty() && reset_pending == reset_before) {
        stop_at_block = stop_was_asked;
        block_owed = true;
      } else {
        release_held();
      }
      return;
    }
    after_stop(err, pc);
  }

  // What the emulator stopped for, seen to: the rest waits for the loop's top.
  void after_stop(uc_err err, std::uint32_t pc) {
    const bool after_wfi = err == UC_ERR_OK && wfi_end != 0 && pc == wfi_end;
    settle_stop(pc);
    if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    if (std::exchange(reset_pending, false)) {
      start_from_vectors();
      return;
    }
    if (fault) {
      // A skip found after the faulting instruction waits for the next time.
      if (std::exchange(skip_now, false)) skip_countdown = 1;
      take_fault(*std::exchange(fault, std::nullopt));
      return;
    }
    if (std::exchange(skip_now, false)) {
      skip_instruction_at(pc);
      drop_skip_hook();
      return;
    }
    if (std::exchange(spinning, false)) {
      // Only an exception (or a reset) ends the spin: one pending already
      // is taken at once.
      if (masked() || !chip->exceptions.next_exception()) wait_for_event();
      return;
    }
    if (after_wfi) {
      // Asleep until an exception is pending, whether PRIMASK lets it be
      // taken or not.
      if (!chip->exceptions.next_exception()) wait_for_event();
      return;
    }
    if (options.check_instruction_count) count_skipped_up_to(pc);
    if (options.check_instruction_count && exact_instructions != instructions) {
      throw BusFault("instruction count of the blocks (" + std::to_string(instructions) + ") differs from the exact count (" +
                     std::to_string(exact_instructions) + ") at " + where());
    }
    // `yield` and `wfe` stop the emulator just past them; an undefined
    // instruction right after one stops it again at the same place.
    const bool again = pc == hint_resume && instructions == instructions_at_resume;
    if (!std::exchange(keep_hint, false)) hint_resume = kNoAddress;
    if (err == UC_ERR_INSN_INVALID && pc >= 2 && !again && (halfword(pc - 2) == kYield || halfword(pc - 2) == kWfe)) {
      set_reg(UC_ARM_REG_PC, pc | kThumbBit);
      hint_resume = pc;
      instructions_at_resume = instructions;
      wait_for_event();
      return;
    }
    if (err == UC_ERR_INSN_INVALID) {
      // A branch to an address without the Thumb bit leaves the emulator
      // in ARM state: INVSTATE; anything else it cannot decode: UNDEFINSTR.
      const bool arm_state = (reg(UC_ARM_REG_XPSR) & kXpsrThumb) == 0;
      take_fault(arm_state ? Fault{USAGEFAULT_EXCEPTION, SCB_CFSR_INVSTATE, pc, 0, "a branch to ARM state"}
                           : Fault{USAGEFAULT_EXCEPTION, SCB_CFSR_UNDEFINSTR, pc, 0, "an undefined instruction"});
      return;
    }
    if (err != UC_ERR_OK) {
      throw BusFault(std::string("the core stopped: ") + unicorn.strerror(err) + " at " + where());
    }
  }

  // ---- callbacks ---------------------------------------------------------------------
  static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    static_cast<Impl*>(self)->block(static_cast<std::uint32_t>(address), size);
  }

  static void on_instruction(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    static_cast<Impl*>(self)->count_exactly(static_cast<std::uint32_t>(address), size);
  }

  // The per-instruction count (Options::check_instruction_count). The
  // emulator calls no hook for an instruction of an IT block whose condition
  // fails; the Cortex-M3 executes it all the same (as a no-op, in a cycle).
  // Those are counted where the code next goes on, from the IT's length.
  void count_exactly(std::uint32_t address, std::uint32_t size) {
    if (address >= kExcReturnFirst) return;
    count_skipped_up_to(address);
    ++exact_instructions;
    exact_next = address + size;
    const std::uint16_t first = halfword(address);
    if ((first & 0xFF00) == 0xBF00 && (first & 0xF) != 0) {
      it_end = exact_next;
      for (int n = 4 - std::countr_zero(static_cast<unsigned>(first & 0xF)); n > 0; --n) {
        it_end += static_cast<std::uint32_t>(instruction_length(halfword(it_end)));
      }
    }
  }

  void count_skipped_up_to(std::uint32_t address) {
    if (it_end == 0) return;
    if (address > exact_next && address <= it_end) {
      for (std::uint32_t at = exact_next; at < address; at += static_cast<std::uint32_t>(instruction_length(halfword(at)))) {
        ++exact_instructions;
      }
      exact_next = address;
    }
    if (address < exact_next || address >= it_end) it_end = 0;
  }

  // Before a divide runs: with DIV_0_TRP set, a zero divisor faults.
  static void on_divide(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    if ((impl.chip->chip.peek32(SCB_CCR) & SCB_CCR_DIV_0_TRP) == 0) return;
    const auto at = static_cast<std::uint32_t>(address);
    if (impl.reg(kRegisters[impl.halfword(at + 2) & 0xF]) != 0) return;
    impl.fault = Fault{USAGEFAULT_EXCEPTION, SCB_CFSR_DIVBYZERO, at, 0, "a division by zero"};
    impl.unicorn.emu_stop(impl.uc);
  }

  // A data access to SRAM while UNALIGN_TRP is set. The emulator cannot be
  // stopped inside an access (nor the access undone): the fault is taken at
  // the start of the next block, with the return address of the access.
  static void on_data_access(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    if (size < 2 || (address & static_cast<std::uint64_t>(size - 1)) == 0 || impl.fault) return;
    impl.fault = Fault{USAGEFAULT_EXCEPTION, SCB_CFSR_UNALIGNED, impl.access_pc(), 0,
                       "an unaligned access at " + hex32(address)};
    impl.stop_at_block = true;
  }

  static void on_interrupt(uc_engine*, std::uint32_t number, void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    try {
      const std::uint32_t pc = impl.reg(UC_ARM_REG_PC);
      if (pc >= kExcReturnFirst) {
        impl.settle_stop(pc);
        impl.exception_return(pc);
        return;
      }
      // The emulator's prefetch abort: code fetched from the peripherals or
      // the system space, which never hold code.
      if (number == kPrefetchAbort) throw BusFault("instruction fetch at " + hex32(pc & ~kThumbBit) + " (no code there)");
      throw BusFault("hard fault: the core raised exception " + std::to_string(number) + " at " + impl.where());
    } catch (...) {
      impl.fail_in_callback();
    }
  }

  static bool on_invalid_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                                void* self) {
    Impl& impl = *static_cast<Impl*>(self);
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    // The chip answers with a bus error: an instruction fetch faults with
    // IBUSERR at the address fetched, a load or store precisely, BFAR naming it.
    const std::string what = std::string(fetch ? "instruction fetch" : write ? "write" : "read") +
                             std::to_string(size * 8) + " at " + hex32(address) +
                             (type == UC_MEM_WRITE_PROT ? " (flash is read-only)" : " (nothing there)");
    const auto at = static_cast<std::uint32_t>(address);
    if (!impl.fault) {
      impl.fault = fetch ? Fault{BUSFAULT_EXCEPTION, SCB_CFSR_IBUSERR, at & ~kThumbBit, 0, what}
                         : Fault{BUSFAULT_EXCEPTION, SCB_CFSR_PRECISERR | SCB_CFSR_BFARVALID, impl.access_pc(), at, what};
    }
    return false;
  }

  struct AccessScope {
    explicit AccessScope(Impl& i) : impl(i) { impl.in_access = true; }
    ~AccessScope() { impl.in_access = false; }
    AccessScope(const AccessScope&) = delete;
    AccessScope& operator=(const AccessScope&) = delete;
    Impl& impl;
  };

  static std::uint64_t bus_read(uc_engine*, std::uint64_t offset, unsigned size, void* window) {
    const Window& w = *static_cast<Window*>(window);
    Impl& impl = *w.impl;
    const AccessScope scope(impl);
    if (impl.reset_pending) return 0;  // the rest of the block before the reset takes effect
    if (!impl.watches.empty()) impl.watched(w.base + static_cast<std::uint32_t>(offset), size, false);
    try {
      return impl.chip->chip.read(w.base + static_cast<std::uint32_t>(offset), static_cast<int>(size));
    } catch (const BusFault& fault) {
      impl.failure = std::make_exception_ptr(BusFault(std::string(fault.what()) + " at " + impl.access_where()));
      impl.unicorn.emu_stop(impl.uc);
    } catch (...) {
      impl.fail_in_callback();
    }
    return 0;
  }

  static void bus_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* window) {
    const Window& w = *static_cast<Window*>(window);
    Impl& impl = *w.impl;
    const AccessScope scope(impl);
    if (impl.reset_pending) return;
    if (!impl.watches.empty()) impl.watched(w.base + static_cast<std::uint32_t>(offset), size, true);
    try {
      impl.chip->chip.write(w.base + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value),
                            static_cast<int>(size));
      if (!impl.watches.empty()) impl.watched_registers_changed();
      if (impl.core_cycle == 0) impl.chip->clocks.core_cycle();  // throws: HCLK cannot be timed now
      // The chip checks for a pending exception before each access; one this
      // write made pending (an enable, a set-pending) is taken after it.
      if (impl.chip->exceptions.next_exception() && !impl.masked()) impl.request_stop();
      if (w.base + offset == SCB_CCR) {
        impl.ccr_written = true;
        impl.request_stop();
      }
    } catch (const BusFault& fault) {
      impl.failure = std::make_exception_ptr(BusFault(std::string(fault.what()) + " at " + impl.access_where()));
      impl.unicorn.emu_stop(impl.uc);
    } catch (...) {
      impl.fail_in_callback();
    }
  }

  // ---- debugging ---------------------------------------------------------------------
  struct Watch {
    std::uint32_t address, length;
    WatchKind kind;
    bool operator==(const Watch&) const = default;
  };

  // What the debugger set changed: the hooks follow at the next stop of the
  // emulator (asked for now when it runs).
  void debug_settings_changed() {
    debug_changed = true;
    if (running) request_stop();
  }

  // A hook on every instruction while a breakpoint, a watch or stepping needs
  // one, a hook on SRAM while a watch lies there; code translated without
  // the instruction hook is translated again.
  void sync_debug_hooks() {
    const bool code = debugger != nullptr && (stepping || !breakpoints.empty() || !watches.empty() || stop_place);
    if (code != (debug_code_hook != 0)) {
      if (code) {
        check(unicorn.hook_add(uc, &debug_code_hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_debug_instruction),
                               this, 1, 0),
              "debug hook");
      } else {
        check(unicorn.hook_del(uc, debug_code_hook), "debug hook");
        debug_code_hook = 0;
      }
      forget_translations(FLASH_BASE, kFlashSize);
      forget_translations(kBootAlias, kFlashSize);
      forget_translations(kSramBase, kSramSize);
    }
    const bool ram = debugger != nullptr && std::any_of(watches.begin(), watches.end(), [](const Watch& w) {
                       return w.address < kSramBase + kSramSize && w.address + w.length > kSramBase;
                     });
    keep_sram_hook(debug_ram_hook, ram, reinterpret_cast<void*>(&Impl::on_watched_ram), "watch hook");
  }

  // A hook on every load and store to SRAM while `on` (`hook` is 0 while off).
  void keep_sram_hook(uc_hook& hook, bool on, void* callback, const char* what) {
    if (on == (hook != 0)) return;
    if (on) {
      check(unicorn.hook_add(uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, callback, this, kSramBase,
                             kSramBase + kSramSize - 1),
            what);
    } else {
      check(unicorn.hook_del(uc, hook), what);
      hook = 0;
    }
  }

  // Code in [address, address + size) is translated again when it next runs.
  void forget_translations(std::uint32_t address, std::uint32_t size) {
    check(unicorn.ctl(uc, UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2), std::uint64_t{address}, std::uint64_t{address} + size),
          "drop translations");
  }

  // Before the instruction at `address`: a stop the debugger asked for
  // stops the emulator before it executes.
  static void on_debug_instruction(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
    static_cast<Impl*>(self)->debug_instruction(static_cast<std::uint32_t>(address));
  }

  void debug_instruction(std::uint32_t address) {
    if (address >= kExcReturnFirst || debug_stop || stopped_before == address) return;
    // The instruction the run resumed at after a stop runs first.
    if (std::exchange(resumed_at, kNoAddress) == address) return;
    if (watch_hit) {
      debug_stop = *std::exchange(watch_hit, std::nullopt);
    } else if (stepping) {
      debug_stop = DebugStop{DebugStop::Why::kStep, address};
    } else if (std::find(breakpoints.begin(), breakpoints.end(), address) != breakpoints.end()) {
      debug_stop = DebugStop{DebugStop::Why::kBreakpoint, address};
    } else if (stop_place && at_stop_place(address)) {
      debug_stop = DebugStop{DebugStop::Why::kStep, address};
      stop_place.reset();
    } else {
      return;
    }
    stopped_before = address;
    unicorn.emu_stop(uc);
  }

  static void on_watched_ram(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self) {
    static_cast<Impl*>(self)->watched(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                      type == UC_MEM_WRITE);
  }

  // An access by the instruction running now: a watch it meets stops the
  // core before the next one.
  void watched(std::uint32_t address, unsigned size, bool write) {
    if (debugger == nullptr || watch_hit) return;
    for (const Watch& w : watches) {
      const bool kind = w.kind == WatchKind::kAccess || (w.kind == WatchKind::kWrite) == write;
      if (kind && address < w.address + w.length && w.address < address + size) {
        watch_hit = DebugStop{DebugStop::Why::kWatch, 0, std::max(address, w.address), write};
        return;
      }
    }
  }

  // At the top of the run loop, the emulator stopped: tells the debugger of
  // a stop found in a hook or asked for by stop_at_next_instruction().
  bool deliver_debug_stop() {
    const bool attach = attach_requested.exchange(false, std::memory_order_relaxed);
    if (debugger == nullptr) {
      debug_stop.reset();
      return false;
    }
    if (!debug_stop && !attach) return false;
    DebugStop stop = debug_stop.value_or(DebugStop{DebugStop::Why::kAttach, 0});
    debug_stop.reset();
    stop.pc = reg(UC_ARM_REG_PC) & ~kThumbBit;
    debugger->stopped(stop);
    resumed_at = reg(UC_ARM_REG_PC) & ~kThumbBit;
    return true;
  }

  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (bytes_at(address, bytes.size()) == nullptr) return false;
    std::copy(bytes.begin(), bytes.end(), bytes_at(address, bytes.size()));
    if (in_range(address, kSramBase, kSramSize)) {
      forget_translations(address, static_cast<std::uint32_t>(bytes.size()));
      return true;
    }
    // Code: the core's copy of it too, and its costs, translated anew.
    const std::uint32_t offset = address & (kFlashSize - 1);
    for (std::uint32_t at = offset & ~1u; at < offset + bytes.size(); at += 2) {
      code[at / 2] = static_cast<std::uint16_t>(flash[at] | flash[at + 1] << 8);
    }
    std::fill(block_costs.begin(), block_costs.end(), CachedCost{});
    forget_translations(FLASH_BASE + offset, static_cast<std::uint32_t>(bytes.size()));
    forget_translations(kBootAlias + offset, static_cast<std::uint32_t>(bytes.size()));
    return true;
  }

  // ---- a stop at a place of the run (gdb going back replays to one) ------------------
  struct Place {
    std::uint64_t instructions;
    std::uint32_t pc;  // kAnyPc: the first instruction boundary with that count
  };
  std::optional<Place> stop_place;

  // Before the instruction at `address` in the block running now: whether
  // the run has reached the place. `instructions` counts the whole block
  // from its start, so the instructions from `address` to its end are taken off.
  bool at_stop_place(std::uint32_t address) {
    if (stop_place->pc != EmulatedCore::kAnyPc && stop_place->pc != address) return false;
    if (instructions < stop_place->instructions || address < last_block || address >= last_block_end) return false;
    const BlockCost rest = block_cost(code_at(address, (last_block_end - address) & ~1u, scratch_code));
    return instructions - rest.instructions == stop_place->instructions;
  }

  // ---- watches on registers that other registers change ------------------------------
  // A write watch on a peripheral register also stops when a write elsewhere
  // changes it (GPIO's ODR through BSRR, BRR or the bit-band alias), as a
  // debugger's watch on the register's value does.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> watched_values;  // register word, its value

  void watched_registers_changed() {
    if (debugger == nullptr) return;
    for (const Watch& w : watches) {
      if (w.kind == WatchKind::kRead || !in_range(w.address, PERIPH_BASE, kPeripheralSize)) continue;
      const std::uint32_t word = w.address & ~3u;
      const std::uint32_t value = chip->chip.peek32(word);
      auto known = std::find_if(watched_values.begin(), watched_values.end(),
                                [word](const auto& v) { return v.first == word; });
      if (known == watched_values.end()) {
        watched_values.emplace_back(word, value);
        continue;
      }
      if (known->second != value && !watch_hit) watch_hit = DebugStop{DebugStop::Why::kWatch, 0, w.address, true};
      known->second = value;
    }
  }

  // ---- observation -------------------------------------------------------------------
  void note_ram(std::uint32_t address, unsigned size, bool write) const {
    if (ram_observer != nullptr && in_range(address, kSramBase, kSramSize)) ram_observer->on_ram(address, size, write);
  }

  static void on_ram_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* self) {
    static_cast<Impl*>(self)->note_ram(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                       type == UC_MEM_WRITE);
  }

  // A memory hook only while someone observes: the emulator then takes its
  // slow path for every access to SRAM.
  void observe_ram(RamObserver* observer) {
    ram_observer = observer;
    keep_sram_hook(ram_hook, observer != nullptr, reinterpret_cast<void*>(&Impl::on_ram_access), "RAM hook");
  }

  // What steers the run from here: memory, registers, the exceptions being
  // handled and what the core holds for the instructions to come. The
  // measurements (counts, handler paths, the high-water mark) are left out.
  void digest(StateHash& hash) const {
    hash.bytes(sram.data(), sram.size());
    for (const int id : kRegisters) hash.value(reg(id));
    hash.value(frames.size());
    for (const Frame& frame : frames) {
      hash.value(frame.activation.exception);
      hash.value(frame.activation.saved_priority);
      hash.value(frame.activation.saved_active);
      hash.value(frame.exc_return);
    }
    hash.value(injections.size());
    for (const Injection& injection : injections) {
      hash.value(injection.kind);
      hash.value(injection.address);
      hash.value(injection.bit);
      hash.value(injection.reg);
    }
    hash.value(fault.has_value());
    if (fault) {
      hash.value(fault->exception);
      hash.value(fault->cfsr);
      hash.value(fault->pc);
      hash.value(fault->address);
    }
    hash.value(hang_at);
    hash.value(skip_at);
    hash.value(skip_countdown);
    hash.value(skip_now);
    hash.value(locked_up);
    hash.value(reset_pending);
    hash.value(spinning);
    hash.value(enabled_interrupts);
    hash.value(wfi_end);
    hash.value(hint_resume);
    hash.value(instructions == instructions_at_resume);
    hash.value(ccr_written);
    hash.value(unaligned_hook != 0);
    hash.value(stop_at_block);
    hash.value(stopped_before);
    hash.value(last_block);
    hash.value(last_block_end);
    hash.value(pending_taken);
    hash.value(credit);
    hash.value(held.has_value());
    if (held) hash.value(held->pc);
  }

  std::uint32_t stack_depth() const {
    const std::uint32_t bottom = stack_top - stack_size;
    std::vector<std::uint32_t> words(stack_size / 4);
    std::memcpy(words.data(), bytes_at(bottom, words.size() * 4), words.size() * 4);
    const auto used = std::find_if(words.begin(), words.end(), [](std::uint32_t w) { return w != kPaint; });
    return static_cast<std::uint32_t>(words.end() - used) * 4;
  }

  struct CachedCost {
    std::uint32_t size = 0;
    std::uint32_t wait_states = 0;
    BlockCharge charge;
  };

  const UnicornLibrary& unicorn = UnicornLibrary::get();
  uc_engine* uc = nullptr;
  Options options;
  const ChipParts* chip = nullptr;
  std::vector<Window> windows;
  // Flash (also seen at the boot alias) and SRAM, mapped into the emulator.
  struct Memory {
    alignas(4096) std::array<std::uint8_t, kFlashSize> flash;
    alignas(4096) std::array<std::uint8_t, kSramSize> sram;
  };
  std::unique_ptr<Memory> memory = std::make_unique<Memory>();
  std::span<std::uint8_t> flash{memory->flash}, sram{memory->sram};
  std::vector<std::uint16_t> code;  // flash by halfword
  std::vector<std::uint16_t> scratch_code;  // code gathered from RAM
  std::vector<CachedCost> block_costs;  // by halfword of flash where a block starts
  BlockCharge other_charge;
  const BlockCharge* last_charge = nullptr;  // the last block's, where it lies in flash
  std::uint32_t last_charge_waits = 0;       // the wait states it was charged with

  std::uint32_t initial_sp = 0, stack_top = 0, stack_size = 0;
  std::uint32_t clock_setup = 0;  // SystemInit's address, 0 where the image has none
  std::uint64_t startup_cycles = 0;
  std::exception_ptr failure;
  bool running = false;
  bool reset_pending = false;
  bool spinning = false;        // stopped at a branch to itself
  static constexpr std::uint32_t kNoAddress = ~0u;
  std::uint32_t hang_at = kNoAddress;  // an injected hang: the core spins when it reaches it
  std::uint32_t skip_at = kNoAddress;  // an injected skip at a place: not executed when the countdown ends
  unsigned skip_countdown = 0;          // executions of it to come, the skipped one included
  uc_hook skip_hook = 0;
  bool skip_now = false;                // the core stopped before the instruction to skip
  std::vector<Injection> injections;    // waiting for the emulator to stop
  std::optional<Fault> fault;           // found in an instruction, taken when the emulator stops
  bool locked_up = false;               // a fault HardFault could not take: nothing runs until a reset
  bool enabled_interrupts = false;      // the last block held a `cpsie i`
  std::uint32_t wfi_end = 0;            // the last block closed with `wfi`: the address after it
  std::uint32_t hint_resume = kNoAddress;  // resumed here after `yield` or `wfe`
  std::uint64_t instructions_at_resume = 0;
  bool keep_hint = false;               // a wait served in its hook stopped the emulator after it
  // The next block's hook has to see to something first: the rest of a held
  // block, or else a stop (a hook wrote the PC, then found the emulator must stop).
  bool block_owed = false;
  bool ccr_written = false;             // the firmware wrote CCR: its traps may have changed
  uc_hook unaligned_hook = 0;           // the alignment check while UNALIGN_TRP is set
  Debugger* debugger = nullptr;
  std::atomic<bool> attach_requested = false;  // stop_at_next_instruction()
  bool stepping = false;
  std::vector<std::uint32_t> breakpoints;
  std::vector<Watch> watches;
  bool debug_changed = false;               // the hooks must follow the settings
  uc_hook debug_code_hook = 0, debug_ram_hook = 0;
  std::optional<DebugStop> debug_stop;      // found in a hook: told once the emulator has stopped
  std::optional<DebugStop> watch_hit;       // an access met a watch: a stop before the next instruction
  std::uint32_t resumed_at = kNoAddress;    // the PC the run goes on at after a stop
  RamObserver* ram_observer = nullptr;
  uc_hook ram_hook = 0;                 // the SRAM access hook while someone observes
  bool in_access = false;       // in a bus access callback
  bool stop_at_block = false;   // stop at the start of the next block
  std::uint32_t stopped_before = 0;  // the block whose hook stopped the emulator

  Ticks core_cycle = 1;
  std::uint32_t wait_states = 0;
  Ticks stop_at = kNever;
  std::uint32_t last_block = 0, last_block_end = 0;
  std::uint64_t pending_taken = 0;
  Ticks credit = 0;

  std::uint64_t instructions = 0, exact_instructions = 0, total_cycles = 0;
  std::uint32_t exact_next = 0, it_end = 0;  // for count_exactly()
  Ticks code_ticks = 0, relax_ticks = 0;
  std::vector<Frame> frames;
  std::array<HandlerPath, kExceptionCount> handlers{};
  std::optional<Held> held;  // the rest of the block a debugger stopped inside
};

EmulatedCore::EmulatedCore(const FirmwareImage& image, Options options)
    : impl_(std::make_unique<Impl>(image, options)) {}

EmulatedCore::~EmulatedCore() = default;

void EmulatedCore::run(const ChipParts& chip) {
  impl_->chip = &chip;
  impl_->run();
}

void EmulatedCore::inject(const Injection& injection) { impl_->inject(injection); }

std::uint32_t EmulatedCore::system_reset(const ChipParts& /*chip*/) { return impl_->system_reset(); }

void EmulatedCore::clocks_changed(const ChipParts& chip) { impl_->take_clocks(chip.clocks); }

void EmulatedCore::exceptions_changed(const ChipParts& chip) {
  if (impl_->running && chip.exceptions.next_exception() && !impl_->masked()) impl_->request_stop();
}

bool EmulatedCore::digest(StateHash& hash) const {
  impl_->digest(hash);
  return true;
}

void EmulatedCore::observe_ram(RamObserver* observer) { impl_->observe_ram(observer); }

void EmulatedCore::set_debugger(Debugger* debugger) {
  impl_->debugger = debugger;
  impl_->debug_settings_changed();
}

void EmulatedCore::stop_at_next_instruction() { impl_->attach_requested.store(true, std::memory_order_relaxed); }

void EmulatedCore::set_breakpoint(std::uint32_t address, bool on) {
  std::vector<std::uint32_t>& points = impl_->breakpoints;
  address &= ~kThumbBit;
  std::erase(points, address);
  if (on) points.push_back(address);
  impl_->debug_settings_changed();
}

void EmulatedCore::stop_at_place(std::uint64_t instructions, std::uint32_t pc) {
  impl_->stop_place = Impl::Place{instructions, pc & ~kThumbBit};
  impl_->debug_settings_changed();
}

void EmulatedCore::clear_stop_place() {
  impl_->stop_place.reset();
  impl_->debug_settings_changed();
}

void EmulatedCore::set_stepping(bool on) {
  impl_->stepping = on;
  impl_->debug_settings_changed();
}

void EmulatedCore::set_watch(std::uint32_t address, std::uint32_t length, WatchKind kind, bool on) {
  const Impl::Watch watch{address, length, kind};
  std::erase(impl_->watches, watch);
  if (on && length > 0) impl_->watches.push_back(watch);
  impl_->debug_settings_changed();
  if (on && impl_->chip != nullptr && in_range(address, PERIPH_BASE, kPeripheralSize)) {
    std::erase_if(impl_->watched_values, [address](const auto& v) { return v.first == (address & ~3u); });
    impl_->watched_values.emplace_back(address & ~3u, impl_->chip->chip.peek32(address & ~3u));
  }
}

std::uint32_t EmulatedCore::read_register(unsigned number) const {
  return number < kRegisterCount ? impl_->reg(kRegisters[number]) : 0;
}

void EmulatedCore::write_register(unsigned number, std::uint32_t value) {
  if (number >= kRegisterCount) return;
  impl_->set_reg(kRegisters[number], kRegisters[number] == UC_ARM_REG_PC ? value | kThumbBit : value);
}

bool EmulatedCore::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
  const std::uint8_t* p = impl_->bytes_at(address, out.size());
  if (p == nullptr) return false;
  std::copy(p, p + out.size(), out.begin());
  return true;
}

bool EmulatedCore::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  return impl_->write_memory(address, bytes);
}

std::uint64_t EmulatedCore::instructions() const { return impl_->instructions; }

std::uint32_t EmulatedCore::peek32(std::uint32_t address) const {
  const std::uint8_t* p = impl_->bytes_at(address, 4);
  std::uint32_t value = 0;
  if (p != nullptr) std::memcpy(&value, p, 4);
  return value;
}

ImageMeasurements EmulatedCore::measurements() const {
  const Impl& i = *impl_;
  return ImageMeasurements{i.stack_depth(), i.stack_size, i.handlers,     i.instructions,
                           i.code_ticks,    i.relax_ticks, i.startup_cycles};
}

}  // namespace simchip
