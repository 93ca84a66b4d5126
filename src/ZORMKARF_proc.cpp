int ZORMKARF_proc() { return 1; }
