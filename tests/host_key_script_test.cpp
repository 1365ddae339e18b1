// The --keys script over the modelled keyboard: when each key reaches the
// BIOS buffer, and the break it raises.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_options.h"
#include "host/key_script.h"
#include "pc/machine.h"
#include "pc/pc.h"

namespace {

HostOptions script_options;
int waits = 0;

// What a back-end's key_wait does: type the next key, or end the run.
void scripted_wait() {
    waits++;
    if (!script_type_next()) machine_raise_break();
}

void start(const std::vector<std::string>& names) {
    MachineConfig config;
    machine_reset(config);
    script_options = HostOptions();
    for (const std::string& name : names) {
        ASSERT_TRUE(parse_script_key(name.c_str(), &script_options.keys[script_options.key_count])) << name;
        script_options.key_count++;
    }
    HostHooks hooks{};
    hooks.key_wait = scripted_wait;
    hooks.key_taken = script_key_taken;
    machine_set_hooks(hooks);
    waits = 0;
    script_start(script_options);
}

// INT 16h AH=00h: waits for a key, gives scan code in AH, character in AL.
uint16_t read_key() {
    PcRegs regs;
    regs.ax = 0x0000;
    pc_int(0x16, &regs);
    return regs.ax;
}

TEST(KeyScript, OrdinaryKeysWaitForTheProgramToWait) {
    start({"q", "enter"});
    EXPECT_EQ(kbd_count(), 0);
    EXPECT_EQ(read_key(), 0x1071);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(kbd_count(), 0);  // the next key is not typed until the next wait
    EXPECT_EQ(read_key(), 0x1C0D);
    EXPECT_EQ(waits, 2);
    EXPECT_TRUE(script_used_up());
}

TEST(KeyScript, TypedAheadKeysFollowTheReadingOfTheKeyBeforeThem) {
    start({"+esc", "+x", "down", "+q"});
    EXPECT_EQ(kbd_count(), 1);  // only the first is there at start
    EXPECT_EQ(read_key(), 0x011B);
    EXPECT_EQ(kbd_count(), 1);  // reading Esc typed x
    EXPECT_EQ(read_key(), 0x2D78);
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(kbd_count(), 0);  // "down" waits for a wait
    EXPECT_EQ(read_key(), 0x5000);
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(kbd_count(), 1);
    EXPECT_EQ(read_key(), 0x1071);
    EXPECT_EQ(waits, 1);
    EXPECT_TRUE(script_used_up());
}

TEST(KeyScript, BreakIsRaisedWhenItsTurnComes) {
    start({"a", "break"});
    EXPECT_TRUE(script_type_next());
    EXPECT_FALSE(machine_break_pending());
    EXPECT_TRUE(script_type_next());
    EXPECT_TRUE(machine_break_pending());
    EXPECT_TRUE(script_used_up());
    EXPECT_FALSE(script_type_next());
}

TEST(KeyScript, TypedAheadBreakFollowsTheKeyBeforeIt) {
    start({"+a", "+break"});
    EXPECT_FALSE(machine_break_pending());
    EXPECT_EQ(kbd_count(), 1);
    PcRegs regs;
    regs.ax = 0x0000;
    pc_int(0x16, &regs);  // reading "a" raises the break
    EXPECT_EQ(regs.ax, 0x1E61);
    EXPECT_TRUE(machine_break_pending());
    EXPECT_TRUE(script_used_up());
}

TEST(KeyScript, KeysTheScriptDidNotTypeDoNotReleaseTypedAheadKeys) {
    start({"enter", "+esc"});
    ASSERT_TRUE(kbd_push(0x1E, 'a'));  // a key from the real keyboard
    EXPECT_EQ(read_key(), 0x1E61);
    EXPECT_EQ(kbd_count(), 0);
    EXPECT_FALSE(script_used_up());
    EXPECT_EQ(read_key(), 0x1C0D);
    EXPECT_EQ(kbd_count(), 1);
    EXPECT_EQ(read_key(), 0x011B);
}

}  // namespace
