// TEMP-STUB
#include "catalogue/mess_export.h"
void ExportMessCrcFile() {}
