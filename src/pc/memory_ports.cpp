// Real-mode memory and the I/O ports of the modelled PC: the EGA's
// sequencer, graphics, CRT and attribute controllers, and the ports the
// speaker uses. The pixel path's cases are inline in ega_inline.h.
#include <cstddef>
#include <cstring>

#include "pc/machine_internal.h"

// Keeps the adapter's registers and planes and the 1 MiB address space, and turns byte accesses
// and port I/O into changes of them. A plane cell is one 32-bit word with a byte for each of the
// four planes, so one masked store serves all four. Port writes store raw register values, and
// ega_update_derived turns them into the masks that the memory paths use. A read in the plane
// window loads the latch that later writes combine with, so the order of reads and writes matters.
// Writes also mark the blocks or pages they reach, which lets a quick reset clear only those.
EgaState ega_hw;
uint8_t ega_planes_touched[EGA_TOUCH_BLOCKS];
uint8_t pc_memory[PC_MEMORY_BYTES];
uint8_t pc_memory_touched[PC_TOUCH_PAGES];

static uint8_t status_toggle = 0;  // input status 1: retrace bits advance per read

// The memory paths use these derived fields, so this must run after a change to the map mask or to
// a graphics register used here.
void ega_update_derived() {
    EgaState& e = ega_hw;
    e.cpu_data_planes = ~ega_expand_planes(e.gc[EGA_GC_ENABLE_SET_RESET]);
    // Kept only in the planes where set/reset is enabled, so it never overlaps cpu_data_planes.
    // With all four enabled, cpu_data_planes is 0 and the colour fills every plane.
    e.set_reset_data = ega_expand_planes(e.gc[EGA_GC_SET_RESET]) & ~e.cpu_data_planes;
    e.map_mask = ega_expand_planes(e.seq[2]);
    // Read map 2 gives a shift of 16, which brings plane 2's byte of the latch to the bottom.
    e.read_shift = static_cast<uint8_t>(8 * (e.gc[EGA_GC_READ_MAP] & 3));
    e.read_plain = (e.gc[EGA_GC_MODE] & 0x08) == 0;
    // The data rotate register holds both the rotate count and the logical function, so one test
    // for zero rules out both.
    e.write_fast = (e.gc[EGA_GC_MODE] & 0x03) == 0 && e.gc[EGA_GC_DATA_ROTATE] == 0;
}

void ega_clear_planes(bool all) {
    EgaState& e = ega_hw;
    // Neighbouring blocks in one clear: a picture reaches long runs of them,
    // which one call clears faster than a call per block.
    for (int b = 0; b < EGA_TOUCH_BLOCKS;) {
        if (!all && !ega_planes_touched[b]) {
            ++b;
            continue;
        }
        // With blocks 3, 4 and 5 touched, b is 3 and end stops at 6: one clear covers all three
        // and the scan goes on from 6.
        int end = b + 1;
        while (end < EGA_TOUCH_BLOCKS && (all || ega_planes_touched[end])) ++end;
        memset(&e.planes[b << EGA_TOUCH_SHIFT], 0,
               sizeof e.planes[0] * static_cast<size_t>((end - b) << EGA_TOUCH_SHIFT));
        b = end;
    }
    // Only after the loop, which still reads the flags. From here a zero flag means that the block
    // holds zeros.
    memset(ega_planes_touched, 0, sizeof ega_planes_touched);
}

// Clears from latch to the end of the struct, so this depends on the field order in EgaState: a
// register placed before latch would keep its value over a reset.
void ega_reset() {
    // The registers; the planes are the reset's own to clear (ega_clear_planes).
    memset(&ega_hw.latch, 0, sizeof ega_hw - offsetof(EgaState, latch));
    // A map mask left at zero would keep every write out of all four planes.
    ega_hw.seq[2] = 0x0F;
    ega_hw.gc[EGA_GC_BIT_MASK] = 0xFF;
    ega_hw.gc[EGA_GC_DONT_CARE] = 0x0F;
    ega_update_derived();
}

// ---- The planes -----------------------------------------------------------

static uint8_t ega_read(uint16_t offset) {
    EgaState& e = ega_hw;
    // The latch is loaded in both read modes, even when the program ignores the value returned.
    e.latch = e.planes[offset];
    if (e.read_plain) return static_cast<uint8_t>(e.latch >> e.read_shift);
    return ega_compare_latch(e.latch);
}

// The latch holds the last cell read, not necessarily this one, so a program that wants to keep a
// byte's other pixels reads that byte first.
static void ega_write(uint16_t offset, uint8_t value) {
    EgaState& e = ega_hw;
    uint32_t& cell = e.planes[offset];
    cell = (cell & ~e.map_mask) | (ega_written_bits(value, e.latch) & e.map_mask);
    ega_note_written(offset);
}

// ---- Memory ---------------------------------------------------------------

static bool in_planes(uint32_t linear) { return linear >= PC_PLANES_BASE && linear < PC_PLANES_BASE + 0x10000; }
static bool in_rom(uint32_t linear) { return linear >= PC_ROM_BASE && linear < PC_ROM_BASE + PC_ROM_BYTES; }

uint8_t pc_peek8_slow(uint16_t segment, uint16_t offset) {
    const uint32_t linear = pc_linear(segment, offset);
    if (in_planes(linear)) return ega_read(static_cast<uint16_t>(linear - PC_PLANES_BASE));
    // Only the lowest byte of the count triggers a refresh. The bytes above it then belong to the
    // same count when read afterwards, and pc_peek16 reads the low byte first for that reason to
    // hold.
    if (linear == PC_BDA + BDA_TICKS) clock_refresh_bda_ticks();
    return pc_memory[linear];
}

void pc_poke8_slow(uint16_t segment, uint16_t offset, uint8_t value) {
    const uint32_t linear = pc_linear(segment, offset);
    if (in_planes(linear)) {
        ega_write(static_cast<uint16_t>(linear - PC_PLANES_BASE), value);
        return;
    }
    if (in_rom(linear)) return;
    pc_memory[linear] = value;
    // Plane writes have returned by now and keep their own block flags. Linear B8000h, for
    // example, marks page B8h.
    pc_memory_touched[linear / PC_TOUCH_PAGE_BYTES] = 1;
}

// The program's port and memory accesses: the machine's own inline forms.
void pc_out8(uint16_t port, uint8_t value) { ega_out8(port, value); }
uint8_t pc_peek8(uint16_t segment, uint16_t offset) { return ega_peek8(segment, offset); }
void pc_poke8(uint16_t segment, uint16_t offset, uint8_t value) { ega_poke8(segment, offset, value); }
void pc_load_set_reset(uint8_t colour) {
    ega_out8(0x3CE, EGA_GC_SET_RESET);
    ega_out8(0x3CF, colour);
    ega_out8(0x3CE, EGA_GC_ENABLE_SET_RESET);
    ega_out8(0x3CF, 0xFF);
}

uint16_t pc_peek16(uint16_t segment, uint16_t offset) {
    const uint8_t lo = pc_peek8(segment, offset);
    // The offset wraps within the segment: a word at FFFFh takes its high byte from offset 0.
    const uint8_t hi = pc_peek8(segment, static_cast<uint16_t>(offset + 1));
    return static_cast<uint16_t>(lo | (hi << 8));
}

void pc_poke16(uint16_t segment, uint16_t offset, uint16_t value) {
    pc_poke8(segment, offset, static_cast<uint8_t>(value));
    pc_poke8(segment, static_cast<uint16_t>(offset + 1), static_cast<uint8_t>(value >> 8));
}

void pc_copy_to(uint16_t segment, uint16_t offset, const void* source, uint16_t bytes) {
    const uint8_t* from = static_cast<const uint8_t*>(source);
    for (uint16_t i = 0; i < bytes; ++i) pc_poke8(segment, static_cast<uint16_t>(offset + i), from[i]);
}

void pc_fill16(uint16_t segment, uint16_t offset, uint16_t value, uint16_t count) {
    // Other segments that overlap the planes take the byte-by-byte path below.
    if (segment == 0xA000) {
        // Writes load no latches, so every write of the fill gives the
        // planes the same bits: worked out once for each of the two bytes.
        EgaState& e = ega_hw;
        const uint32_t planes = e.map_mask;
        const uint32_t low = ega_written_bits(static_cast<uint8_t>(value), e.latch) & planes;
        const uint32_t high = ega_written_bits(static_cast<uint8_t>(value >> 8), e.latch) & planes;
        if (count > 0) ega_note_written(offset, 2u * count);
        for (uint16_t i = 0; i < count; ++i) {
            uint32_t& first = e.planes[offset];
            first = (first & ~planes) | low;
            // The cast wraps the index into the 65536 cells, so a word at FFFFh puts its high byte
            // in cell 0.
            uint32_t& second = e.planes[static_cast<uint16_t>(offset + 1)];
            second = (second & ~planes) | high;
            offset = static_cast<uint16_t>(offset + 2);
        }
        return;
    }
    for (uint16_t i = 0; i < count; ++i) {
        pc_poke16(segment, offset, value);
        offset = static_cast<uint16_t>(offset + 2);
    }
}

// ---- Ports ----------------------------------------------------------------

// The CRT controller and input status 1 answer at 3Dx or 3Bx, as bit 0 of
// the miscellaneous output register selects.
static uint16_t crtc_base() { return (ega_hw.misc_output & 1) ? 0x3D0 : 0x3B0; }

// Index and data share one port, and attr_data_next tells which of the two is due.
static void attr_write(uint8_t value) {
    EgaState& e = ega_hw;
    if (!e.attr_data_next) {
        e.attr_index = value & 0x3F;
    } else {
        const uint8_t reg = e.attr_index & 0x1F;
        // The sixteen palette registers keep six bits, the later ones the whole byte. Index 31h
        // selects register 11h, as bit 5 is not part of the number.
        if (reg < EGA_ATTR_REGS) e.attr[reg] = reg < 16 ? (value & 0x3F) : value;
    }
    // Flips even when the register number is out of range, so that index and data stay in step.
    e.attr_data_next = !e.attr_data_next;
}

void pc_out8_slow(uint16_t port, uint8_t value) {
    EgaState& e = ega_hw;
    const uint16_t crtc = crtc_base();
    if (port == crtc + 4) {
        e.crtc_index = value & 0x1F;
        return;
    }
    if (port == crtc + 5) {
        if (e.crtc_index < EGA_CRTC_REGS) e.crtc[e.crtc_index] = value;
        return;
    }
    switch (port) {
    case 0x3C0: attr_write(value); return;
    case 0x3C2: e.misc_output = value; return;
    case 0x3C4: e.seq_index = value & 0x07; return;
    case 0x3C5:
        if (e.seq_index < EGA_SEQ_REGS) {
            e.seq[e.seq_index] = value;
            // Of the sequencer's registers, only the map mask feeds a derived field.
            if (e.seq_index == 2) ega_update_derived();
        }
        return;
    case 0x3CE: e.gc_index = value & 0x0F; return;
    case 0x3CF:
        if (e.gc_index < EGA_GC_REGS) {
            e.gc[e.gc_index] = value;
            ega_update_derived();
        }
        return;
    default: break;
    }
    speaker_port_out(port, value);
}

uint8_t pc_in8(uint16_t port) {
    EgaState& e = ega_hw;
    const uint16_t crtc = crtc_base();
    if (port == crtc + 0xA) {
        // Reading input status 1 resets the attribute flip-flop to index.
        e.attr_data_next = false;
        // The status advances by reads, not by time, so a loop polling for vertical retrace sees
        // it within 16 reads.
        status_toggle = static_cast<uint8_t>(status_toggle + 1);
        uint8_t status = 0;
        if (status_toggle & 1) status |= 0x01;            // display disabled (blanking)
        if ((status_toggle & 0x0F) == 0) status |= 0x08;  // vertical retrace
        return status;
    }
    if (port == crtc + 4) return e.crtc_index;
    if (port == crtc + 5) return e.crtc_index < EGA_CRTC_REGS ? e.crtc[e.crtc_index] : 0xFF;
    switch (port) {
    case 0x3C0: return e.attr_index;
    case 0x3C1: {
        const uint8_t reg = e.attr_index & 0x1F;
        return reg < EGA_ATTR_REGS ? e.attr[reg] : 0xFF;
    }
    case 0x3C4: return e.seq_index;
    case 0x3C5: return e.seq_index < EGA_SEQ_REGS ? e.seq[e.seq_index] : 0xFF;
    case 0x3CC: return e.misc_output;
    case 0x3CE: return e.gc_index;
    case 0x3CF: return e.gc_index < EGA_GC_REGS ? e.gc[e.gc_index] : 0xFF;
    default: break;
    }
    // Stays FFh, the same answer as an out-of-range register gives, unless the speaker's ports
    // supply a value.
    uint8_t value = 0xFF;
    speaker_port_in(port, &value);
    return value;
}
