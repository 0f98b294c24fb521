/*
 * A Bluetooth kill switch that is off, as a Toshiba laptop's firmware describes it: a device
 * TOS6205 whose BTST method answers "attached, powered, kill switch off" (bit 0 clear). The
 * kernel's toshiba_bluetooth driver makes it an rfkill device of type BLUETOOTH, hard-blocked.
 * Compile with: iasl -p kill_switch kill_switch.asl
 */
DefinitionBlock ("", "SSDT", 2, "VELMRA", "KILLSW", 1)
{
    Scope (\_SB)
    {
        Device (BTKS)
        {
            Name (_HID, "TOS6205")
            Method (_STA, 0) { Return (0x0F) }
            Method (BTST, 0) { Return (0xC0) }
            Method (AUSB, 0) { }
            Method (DUSB, 0) { }
            Method (BTPO, 0) { }
            Method (BTPF, 0) { }
        }
    }
}
