// Fixed texts of the manufacturing INI form: the comment blocks printed before fields
// and the header block at the top of the file.
#pragma once

// Comment blocks of the enclosure-services pages (1-37) and of the element pages and
// their records (1-57); index 0 of each is the empty block.
extern const char* const MfgCommentC[38];
extern const char* const MfgCommentE[58];

// The 58 texts of the header block; text 57 (index 56) holds "%02x" where the region
// header's version byte goes.
extern const char* const MfgHeaderBlock[58];
