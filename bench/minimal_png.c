/* The start-up the program file is measured against: a C program linked
   with libpng and zlib that asks each for its version and ends. */
#include <png.h>
#include <stdio.h>
#include <zlib.h>

int main(void) {
    return png_access_version_number() == 0 || zlibVersion()[0] == '\0';
}
