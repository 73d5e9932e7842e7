#include "scene/SceneChangeInvalidation.h"
