#pragma once
// Counts every allocation of a program that links allocation_count.cpp (it
// replaces the global operator new), so a check can prove a call made none.
// Kept out of the shared test library: only the programs that ask for it count.

namespace quill::test {

// Allocations made so far.
long allocation_count();

}  // namespace quill::test
