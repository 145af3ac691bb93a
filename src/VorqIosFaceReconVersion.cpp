/*
 * Defines the exported version data declared in the public version header.
 */
#include "VorqIosFaceRecon/VorqIosFaceReconVersion.h"

extern "C" {
const unsigned char VorqIosFaceReconVersionString[] =
    "@(#)PROGRAM:VorqIosFaceRecon  PROJECT:VorqIosFaceRecon-1\n";
const double VorqIosFaceReconVersionNumber = 1.0;
}
