/* libzz_versioned.so.1: zzFirst in version ZZ_1; built with ZZ_SECOND_VERSION, also zzSecond in
 * version ZZ_2 (versioned_*.map). */
int zzFirst(void) { return 1; }

#ifdef ZZ_SECOND_VERSION
int zzSecond(void) { return 2; }
#endif
