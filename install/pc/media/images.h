// Image media as a whole: their changes made lasting.
#pragma once

#include <string>

namespace dos {

// Makes every image's changes lasting now (ends its transaction), as a
// diskette change and the program's end do. False when one could not be.
bool save_images();
// The same, with a line for each image whose changes could not be made
// lasting and are lost ("C: /x/hd.img was not written: why."); empty when
// all were.
std::string commit_images();

}  // namespace dos
