#pragma once
// Version data that the library exports, readable by tools such as what(1).

extern "C" {
extern const unsigned char VorqIosFaceReconVersionString[];
extern const double VorqIosFaceReconVersionNumber;
}
