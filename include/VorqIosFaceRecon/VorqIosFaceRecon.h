#pragma once
// Everything a host includes to use the library.

#include "VorqIosFaceRecon/ChallengeObject.h"
#include "VorqIosFaceRecon/FaceReconEnumerations.h"
#include "VorqIosFaceRecon/PresentationHost.h"
#include "VorqIosFaceRecon/TextConfiguration.h"
#include "VorqIosFaceRecon/ViewController.h"
#include "VorqIosFaceRecon/VisualConfiguration.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionController.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionConfiguration.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionControllerError.h"
#include "VorqIosFaceRecon/VorqIosFaceRecognitionControllerResponse.h"
#include "VorqIosFaceRecon/VorqIosFaceReconVersion.h"
