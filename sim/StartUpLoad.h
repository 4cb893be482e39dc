// What the expander's processor does with its SEEPROM image when it starts: it finds its
// image, checks it and applies the option records that follow the boot record, in order,
// as register writes on its own bus.
//
// The image: the ISTWI address a (status register 0x40000034, bits 3:2) picks the vector
// at SEEPROM offset a; the image starts at (vector & 0x7F) * 64. Its boot record (220
// bytes) must begin with the signature "Tolm" and its bytes must add up to 0 modulo 256;
// otherwise no record is applied. The option-records-present bits of BootControl are not
// looked at: where a writer marks them is not fixed, so the stream itself decides. The
// stream begins at byte 220 and is applied only when it is whole: every header of kind
// 1-3 with the sequence numbers 1, 2, 3, 0, 1, ... from the first, every address it
// names one an option record may name (below), then a 0x00 byte and a checksum byte
// that bring the sum of every stream byte to 0 modulo 256, all inside the SEEPROM. A
// broken stream applies nothing.
//
// Addresses an option record may name, by the top four bits: 0x0, 0x1, 0x8, 0xA, 0xB,
// 0xC; 0x4 except 0x40500000-0x40EFFFFF; no other. Named are each SET_ADDRESS base and
// the target of each data word: base + offset, plus the lane of a single-lane WR_DWORD
// (0x2 -> 1, 0x4 -> 2, 0x8 -> 3); every word of a WR_BLOCK names base + offset.
//
// The records (header b0 b1 b2; data words big-endian):
//   SET_ADDRESS (b0 bits 5-4 = 1): base = (b0 & 0xF) << 28 | b1 << 20 | b2 << 12
//   WR_DWORD    (2): one data word at base + ((b0 & 0xF) << 8 | b2); byte enables b1 bits
//               3-0: 0xF writes the dword, any other mask writes byte i of the data word
//               (bits 8i..8i+7) to byte address target + i for every set bit i
//   WR_BLOCK    (3): b1 data words, dword k at target + 4k
// A dword write ignores address bits 1:0, as every dword access on the bus does. The reads
// and writes are the processor's own accesses (Expander::ProcessorRead32, ProcessorWrite32,
// ProcessorWrite8): they reach the registers as a link's would, broadcast block included,
// but are neither recorded nor counted as a link's, and no fault switch fails them.
#pragma once
#include <cstdint>

namespace sim {

class Expander;
class SeepromChip;

// Applies this expander's option records; true when the image was whole and its records
// were applied (none is applied otherwise). Call it outside any bus access. It applies the
// records over the registers as they are; the start of the default devices
// (AttachDefaultDeviceSet) puts them at their power-on values first.
bool ApplyStartUpImage(Expander& expander, const SeepromChip& seeprom);

}  // namespace sim
