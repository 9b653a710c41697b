#include "regression_seeds.h"

const regression_row REGRESSION_ROWS[] = {
    {0, "placeholder", "", false},
};
const int REGRESSION_ROW_COUNT =
    sizeof REGRESSION_ROWS / sizeof REGRESSION_ROWS[0];
