#pragma once
// Everything of the integration library an external uses.
#include "maxintegration/TarnoMaxAttributes.h"
#include "maxintegration/TarnoMaxCommonSymbols.h"
#include "maxintegration/TarnoMaxCoordinateMessages.h"
#include "maxintegration/TarnoMaxCoordinates.h"
#include "maxintegration/TarnoMaxFileLookup.h"
#include "maxintegration/TarnoMaxPost.h"
#include "maxintegration/TarnoMaxPresets.h"
#include "maxintegration/TarnoMaxSampleBuffer.h"
#include "maxintegration/TarnoMaxStandardMessages.h"
#include "maxintegration/TarnoMaxXmlDocumentation.h"
