// Small types shared by the peripheral operations.
#pragma once

enum FunctionalState { DISABLE = 0, ENABLE = 1 };
enum FlagStatus { RESET = 0, SET = 1 };
using ITStatus = FlagStatus;
