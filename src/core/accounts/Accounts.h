#pragma once
// Kept so that existing includes go on working; the account list lives in AccountList.h.
#include "accounts/AccountList.h"
