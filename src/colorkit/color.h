// The colour records in one include: Lab, LCh, batched Lab, XYZ, RGB and hex forms.
#pragma once

#include "colorkit/illuminant.h"
#include "colorkit/lab_color.h"
#include "colorkit/rgb_color.h"
#include "colorkit/xyz_color.h"
