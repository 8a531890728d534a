#pragma once

// What a 32-bit x86 function does with its stack arguments, measured by
// calling it: __cdecl leaves them to the caller, __stdcall pops them itself.
// Both pass them alike (4-byte slots pushed right to left), so a function
// called in the wrong convention still gets its arguments, and the fault
// shows only in the stack pointer afterwards.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace vesk::test {

// One stack slot per 4 bytes of an argument, as the caller pushes them.
class StackSlots {
 public:
  template <typename Value>
  StackSlots& add(Value value) {
    static_assert(sizeof(Value) % 4 == 0, "a 32-bit argument fills whole 4-byte slots");
    std::uint32_t words[sizeof(Value) / 4];
    std::memcpy(words, &value, sizeof(Value));
    slots_.insert(slots_.end(), words, words + sizeof(Value) / 4);
    return *this;
  }
  const std::vector<std::uint32_t>& slots() const { return slots_; }

 private:
  std::vector<std::uint32_t> slots_;
};

enum class Result { Integer, Float };

// Calls function with the slots and returns how many bytes of them it
// popped: 0 for __cdecl, 4 per slot for __stdcall. A float result (left on
// the x87 stack) is dropped.
int calleePoppedBytes(const void* function, const StackSlots& arguments, Result result = Result::Integer);

}  // namespace vesk::test
