#pragma once
#include "services/service.h"
