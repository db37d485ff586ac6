// Eight bytes at a time: the word tests the line parser and the key lookup
// scan with. Internal to the store's units.
#ifndef JOBQUEUE_WORD_SCAN_H
#define JOBQUEUE_WORD_SCAN_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace jobqueue_store {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHighs = 0x8080808080808080u;

// A word whose bytes are each marked 0x80 where the word has the byte b.
// Only the lowest mark is exact (a borrow can mark a higher byte), and the
// lowest is all a scan needs.
inline uint64_t marks_of(uint64_t word, unsigned char b)
{
    const uint64_t x = word ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}

// The eight bytes at p, the first one lowest whatever the byte order.
inline uint64_t load_word(const char *p)
{
    uint64_t word;
    memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The byte index of a word's lowest mark.
inline size_t first_mark(uint64_t marks)
{
    return static_cast<size_t>(__builtin_ctzll(marks)) / 8;
}

// A word's bytes below 0x0E (NUL, CR, and the blanks tab, VT and FF among
// them) marked 0x80; as with marks_of, only the lowest mark is exact.
inline uint64_t controls_of(uint64_t word)
{
    return (word - kOnes * 0x0E) & ~word & kHighs;
}

}  // namespace jobqueue_store

#endif  // JOBQUEUE_WORD_SCAN_H
