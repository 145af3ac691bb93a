#pragma once
// The screen base class lives in the public headers: hosts present screens.
#include "VorqIosFaceRecon/ViewController.h"
