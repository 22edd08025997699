/*
 * Defines the shared tuning block, constant-initialized before any dynamic initializer runs.
 */
#include "stravon/core/kernparameterblock.h"

KernParameterBlock g_kernParameters;
