// The keyboard BIOS (INT 16h) over the type-ahead buffer in the BIOS data
// area, which the host back-ends fill.
#include "pc/machine_internal.h"

void keyboard_reset() {
    bda_set16(BDA_KBD_START, BDA_KBD_BUFFER);
    bda_set16(BDA_KBD_END, BDA_KBD_BUFFER_END);
    bda_set16(BDA_KBD_HEAD, BDA_KBD_BUFFER);
    bda_set16(BDA_KBD_TAIL, BDA_KBD_BUFFER);
    bda_set8(BDA_SHIFT_FLAGS, 0);
}

static uint16_t kbd_next(uint16_t pointer) {
    pointer = static_cast<uint16_t>(pointer + 2);
    return pointer >= BDA_KBD_BUFFER_END ? BDA_KBD_BUFFER : pointer;
}

bool kbd_push(uint8_t scan_code, uint8_t char_code) {
    const uint16_t tail = bda16(BDA_KBD_TAIL);
    const uint16_t next = kbd_next(tail);
    if (next == bda16(BDA_KBD_HEAD)) return false;  // one slot stays free: 15 keys
    bda_set16(tail, pc_word(scan_code, char_code));
    bda_set16(BDA_KBD_TAIL, next);
    return true;
}

int kbd_count() {
    const int head = bda16(BDA_KBD_HEAD), tail = bda16(BDA_KBD_TAIL);
    const int slots = (BDA_KBD_BUFFER_END - BDA_KBD_BUFFER) / 2;
    return ((tail - head) / 2 + slots) % slots;
}

bool kbd_peek(uint16_t* key) {
    const uint16_t head = bda16(BDA_KBD_HEAD);
    if (head == bda16(BDA_KBD_TAIL)) return false;
    *key = bda16(head);
    return true;
}

bool kbd_take(uint16_t* key) {
    if (!kbd_peek(key)) return false;
    bda_set16(BDA_KBD_HEAD, kbd_next(bda16(BDA_KBD_HEAD)));
    if (machine_hooks.key_taken) machine_hooks.key_taken();
    return true;
}

uint16_t kbd_wait_key() {
    uint16_t key = 0;
    for (;;) {
        machine_deliver_break();
        if (kbd_take(&key)) return key;
        // A break that no handler takes yet ends the wait with the key 0000h,
        // which is what the BIOS puts in the buffer for Ctrl-Break.
        if (machine_break_waiting()) return 0;
        if (machine_hooks.key_wait) {
            machine_hooks.key_wait();
        } else {
            // Nobody can type: a break ends the wait; ignored or not yet
            // taken by a handler, the read gives 0.
            machine_raise_break();
            machine_deliver_break();
            return 0;
        }
    }
}

void keyboard_bios_int(PcRegs* regs) {
    uint16_t key = 0;
    switch (pc_hi(regs->ax)) {
    case 0x00:
    case 0x10: regs->ax = kbd_wait_key(); break;
    case 0x01:
    case 0x11:
        // ZF has no place in PcRegs: carry set stands for ZF set (no key).
        if (machine_hooks.poll) machine_hooks.poll();
        machine_deliver_break();
        if (kbd_peek(&key)) {
            regs->ax = key;
            regs->carry = false;
        } else {
            regs->ax = 0;
            regs->carry = true;
        }
        break;
    case 0x02:
    case 0x12: regs->ax = static_cast<uint16_t>((regs->ax & 0xFF00) | bda8(BDA_SHIFT_FLAGS)); break;
    default: break;
    }
}
