// The LZW decoder's loops: each takes codes until a code it does not take
// or a check (rows complete, the buffer to slide), and leaves the state
// where the next loop, or the driver in lzw.cpp, goes on from it.
#include "gif/lzw_steps.h"

// The code being defined now, next free (entry `defined`): the old
// string, which is just before out, and its own first character. Defines
// the entry and writes its string out; its chunk goes to *chunk, and the
// result is its length.
LZW_INLINE uint32_t define_and_write_next_free(const LzwState& s, LzwEntry* defined, Chunk* chunk) {
    const int32_t old = held_length(static_cast<uint32_t>(meta_length(s.child_meta))) - 1;
    const uint8_t first = s.out[-old];
    const uint32_t meta = s.child_meta;
    *chunk = chunk_put(s.old_chunk, old & (CHUNK_BYTES - 1), first);
    std::memcpy(defined->chunk, chunk, CHUNK_BYTES);
    put_entry_fields(defined, meta_and_prefix(meta, static_cast<uint32_t>(s.old_code)), first);
    const int32_t length = old + 1;
    if (length <= CHUNK_BYTES) {
        chunk_store(s.out, *chunk);
    } else {
        note_long_string(s, length);
        if (length >= LONG_STRING) {
            std::memcpy(s.out, s.out - old, static_cast<size_t>(old));
            s.out[old] = first;
        } else {
            write_chunks(s.out, *chunk, length, meta);
        }
    }
    return static_cast<uint32_t>(length);
}

// Decodes while every chain is intact: each code below next free names a
// string defined since the last clear code, written out from its chunks.
__attribute__((noinline)) int32_t decode_intact(LzwState& state) {
    LoopState s = state;
    LzwEntry* const entries = lzw_tables.entries;
    int32_t stop;
    uint32_t c;
    for (;;) {
        c = static_cast<uint32_t>(next_intact_code(s));
        const uint32_t next_free = static_cast<uint32_t>(s.next_free);
        LzwEntry* const defined = entries + next_free;
        uint32_t length;
        uint32_t child;
        Chunk chunk;
        if (__builtin_expect(c < next_free, 1)) {
        data_code:
            const LzwEntry* const e = entries + c;
            const uint32_t meta = e->meta;
            chunk = chunk_of(*e);
            uint8_t first = e->chunk[0];
            length = meta & 0xFFFF;
            if (__builtin_expect(length < CHUNK_BYTES, 1)) {
                chunk_store(s.out, chunk);
                child = meta + 1;
            } else {
                if (meta == CONTROL_META) {
                    if (static_cast<int32_t>(c) != s.clear_code) {
                        stop = STOP_END;
                        break;
                    }
                    // Clear codes can come every few codes: taken here, not
                    // by a return to the caller.
                    start_after_clear(s);
                    continue;
                }
                length = static_cast<uint32_t>(held_length(length));
                note_long_string(s, static_cast<int32_t>(length));
                if (length == CHUNK_BYTES) chunk_store(s.out, chunk);
                else first = write_long(s, static_cast<int32_t>(c), chunk, static_cast<int32_t>(length), meta);
                child = meta_of_child(meta, c);
            }
            define_entry(s, defined, first);
        } else if (c == next_free) {
            if (just_cleared(s)) {
                stop = STOP_END;
                break;
            }
            length = define_and_write_next_free(s, defined, &chunk);
            child = meta_of_child(s.child_meta, c);
        } else {
            // The first code after a clear that is not below next free is
            // taken as 0.
            if (static_cast<int32_t>(c) < 0) {
                stop = static_cast<int32_t>(c) == SHORT_CODES_NEXT ? STOP_SHORT : STOP_DATA;
                break;
            }
            if (just_cleared(s)) {
                c = 0;
                goto data_code;
            }
            // Above next free. The first character of the old string is
            // for the damaged walk (right after a clear there is none).
            s.first_char = s.out[-old_length(s)];
            stop = STOP_DAMAGED;
            break;
        }
        s.old_code = static_cast<int32_t>(c);
        s.old_chunk = chunk;
        s.child_meta = child;
        s.out += length;
        s.next_free = static_cast<int32_t>(next_free + 1);
        if (__builtin_expect(next_free + 1 > s.mask, 0)) {
            if (s.width == LZW_MAX_WIDTH) {
                stop = STOP_FULL;
                break;
            }
            set_width(s, s.width + 1);
        }
        if (__builtin_expect(s.out >= s.check_at, 0) && !rows_handed_on(s)) {
            stop = STOP_CHECK;
            break;
        }
    }
    s.code = static_cast<int32_t>(c);
    put_back(state, s);
    return stop;
}

// How many codes from bitpos on are staged and keep the code width (the
// last of them may widen it): so many are read with no check of either.
// At least one, once stage_code_bits has staged the next code.
LZW_INLINE int32_t codes_at_width(const LzwState& s) {
    const int32_t by_bits = s.bitpos <= s.fast_until ? (((s.fast_until - s.bitpos) * s.per_width) >> 16) + 1 : 1;
    const int32_t by_table = static_cast<int32_t>(s.mask) + 1 - s.next_free;
    return by_bits < by_table ? by_bits : by_table;
}

// The code not taken by decode_short_strings's run, when it is next free
// and its string short: the old string, just before out, and its own first
// character, defined and written out as decode_intact would. False, with
// nothing done, for any other code.
LZW_INLINE bool took_short_next_free(LzwState& s, uint32_t c) {
    const uint32_t child_meta = s.child_meta;
    if (c != static_cast<uint32_t>(s.next_free) || just_cleared(s) || child_meta >= CHUNK_BYTES) return false;
    LzwEntry* const defined = lzw_tables.entries + s.next_free;
    const int32_t old = static_cast<int32_t>(child_meta) - 1;
    const uint8_t first = s.out[-old];
    const Chunk chunk = chunk_put(s.old_chunk, old, first);
    std::memcpy(defined->chunk, &chunk, CHUNK_BYTES);
    put_entry_fields(defined, meta_and_prefix(child_meta, static_cast<uint32_t>(s.old_code)), first);
    chunk_store(s.out, chunk);
    s.bitpos += s.width;
    s.old_code = static_cast<int32_t>(c);
    s.old_chunk = chunk;
    s.out += child_meta;
    s.child_meta = child_meta + 1;
    s.next_free += 1;
    return true;
}

// Decodes while the codes are short strings (shorter than a chunk) and
// clear codes, exactly as decode_intact would, in runs that need no check of
// the staged bits or the code width: pictures of fine detail (noise,
// dithered scans) are almost all such codes. Any other code is left unread
// for decode_intact (STOP_OTHER).
__attribute__((noinline)) int32_t decode_short_strings(LzwState& state) {
    LoopState s = state;
    LzwEntry* const entries = lzw_tables.entries;
    const uint8_t* const staged = lzw_tables.staged;
    int32_t stop;
    uint32_t c = static_cast<uint32_t>(s.code);
    int32_t run = 0;  // codes left in the run
    for (;;) {
        if (run == 0 && __builtin_expect(static_cast<uint32_t>(s.next_free) > s.mask, 0)) {
            if (s.width == LZW_MAX_WIDTH) {
                stop = STOP_FULL;
                break;
            }
            set_width(s, s.width + 1);
        }
        if (s.out >= s.check_at && !rows_handed_on(s)) {
            stop = STOP_CHECK;
            break;
        }
        if (run == 0) {
            if (s.bitpos > s.fast_until) {
                const int32_t r = stage_code_bits(s);
                if (r < 0) {
                    c = static_cast<uint32_t>(r);
                    stop = STOP_DATA;
                    break;
                }
            }
            run = codes_at_width(s);
        }
        {
            // The run's state in locals of its own, written back where it
            // ends: the registers go to the common case.
            int32_t bitpos = s.bitpos;
            const int32_t width = s.width;
            const uint32_t mask = s.mask;
            LzwEntry* defined = entries + s.next_free;  // next free's entry
            uint8_t* out = s.out;
            const uint8_t* const check_at = s.check_at;
            int32_t old_code = s.old_code;
            Chunk old_chunk = s.old_chunk;
            uint32_t child_meta = s.child_meta;
            int32_t other;
            for (;;) {
                const uint32_t at = static_cast<uint32_t>(bitpos);
                c = static_cast<uint32_t>(load_word(staged + (at >> 3)) >> (at & 7)) & mask;
                const LzwEntry* const e = entries + c;
                const uint32_t meta = e->meta;
                // Below next free a meta word under a chunk's length is a
                // short string's: shorter strings have no link.
                if (__builtin_expect(e >= defined || meta >= CHUNK_BYTES, 0)) {
                    other = 1;
                    break;
                }
                bitpos += width;
                const Chunk chunk = chunk_of(*e);
                chunk_store(out, chunk);
                std::memcpy(defined->chunk, &old_chunk, CHUNK_BYTES);
                defined->chunk[(child_meta - 1) & (CHUNK_BYTES - 1)] = e->chunk[0];
                put_entry_fields(defined, meta_and_prefix(child_meta, static_cast<uint32_t>(old_code)), e->chunk[0]);
                old_code = static_cast<int32_t>(c);
                old_chunk = chunk;
                child_meta = meta + 1;
                out += meta;
                ++defined;
                if (--run == 0 || out >= check_at) {
                    other = 0;
                    break;
                }
            }
            const uint32_t next_free = static_cast<uint32_t>(defined - entries);
            s.bitpos = bitpos;
            s.next_free = static_cast<int32_t>(next_free);
            s.out = out;
            s.old_code = old_code;
            s.old_chunk = old_chunk;
            s.child_meta = child_meta;
            if (other == 0) continue;
            // The code not taken, c, is at bitpos.
            if (took_short_next_free(s, c)) {
                --run;
                continue;
            }
            if (entries[c].meta == CONTROL_META && static_cast<int32_t>(c) == s.clear_code) {
                s.bitpos += width;
                start_after_clear(s);
                run = 0;
                continue;
            }
            stop = STOP_OTHER;
            break;
        }
    }
    s.code = static_cast<int32_t>(c);
    put_back(state, s);
    return stop;
}

// Decodes while the table is full: no entry is defined and the old code
// stays until the next clear code.
__attribute__((noinline)) int32_t decode_table_full(LzwState& state) {
    LoopState s = state;
    const LzwEntry* const entries = lzw_tables.entries;
    int32_t stop;
    int32_t c;
    for (;;) {
        c = next_code(s);
        if (c < 0) {
            stop = STOP_DATA;
            break;
        }
        const LzwEntry& e = entries[c];
        const uint32_t meta = e.meta;
        const Chunk chunk = chunk_of(e);
        int32_t length = meta_length(meta);
        if (length <= CHUNK_BYTES) {
            chunk_store(s.out, chunk);
        } else {
            if (meta == CONTROL_META) {
                stop = c == s.clear_code ? STOP_CLEAR : STOP_END;
                break;
            }
            length = held_length(static_cast<uint32_t>(length));
            write_long(s, c, chunk, length, meta);
        }
        s.out += length;
        if (s.out >= s.check_at && !rows_handed_on(s)) {
            stop = STOP_CHECK;
            break;
        }
    }
    s.code = c;
    put_back(state, s);
    return stop;
}

// Decodes from a code above next free (s.code, when have_code) to the next
// clear code: the chains may now run through stale entries or loop, so
// strings are built by the walk over prefix and suffix, which stops where
// the stack is full.
int32_t decode_damaged(LzwState& s, int32_t first_free, bool have_code) {
    LzwTables& t = lzw_tables;
    int32_t c = s.code;
    for (;;) {
        if (!have_code) {
            c = next_code(s);
            s.code = c;
            if (c == s.clear_code) return STOP_CLEAR;
            if (c == s.clear_code + 1) return STOP_END;
            if (c < 0) return STOP_DATA;
        }
        have_code = false;
        int32_t code = c;
        uint8_t* const stack = t.stack;
        int32_t sp = 0;
        if (code >= s.next_free) {
            // The code being defined now (or, in damaged data, beyond).
            code = s.old_code;
            stack[sp++] = s.first_char;
        }
        while (code >= first_free && sp < LZW_TABLE_SIZE - 1) {
            stack[sp++] = t.entries[code].suffix;
            code = t.entries[code].prefix;
        }
        stack[sp++] = static_cast<uint8_t>(code);
        while (sp > 0) *s.out++ = stack[--sp];
        if (static_cast<uint32_t>(s.next_free) <= s.mask) {
            s.first_char = static_cast<uint8_t>(code);
            t.entries[s.next_free].suffix = s.first_char;
            t.entries[s.next_free].prefix = static_cast<uint16_t>(s.old_code);
            ++s.next_free;
            s.old_code = c;
        }
        if (static_cast<uint32_t>(s.next_free) > s.mask && s.width < LZW_MAX_WIDTH) set_width(s, s.width + 1);
        if (s.out >= s.check_at) return STOP_CHECK;
    }
}
