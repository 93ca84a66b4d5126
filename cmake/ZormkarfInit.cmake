# Writes zormkarf-init.sh and zormkarf-init.csh into OUT_DIR, to be sourced
# from SELF_DIR (where they are installed, or OUT_DIR itself), naming the
# directory of the programs (BIN_DIR), of the system parameter file
# (PAR_DIR), the logging template (TEMPLATE) and the Python package's
# directory (PYTHON_DIR). Used at configure time for the build tree and at
# install time, when the prefix of cmake --install is known.
set(ZORMKARF_INIT_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../scripts")

function(zormkarf_write_init_scripts out_dir self_dir bin_dir par_dir template python_dir)
  # Each value goes between single quotes in both shells.
  foreach(value bin_dir par_dir template python_dir)
    string(REPLACE "'" "'\\''" quoted "${${value}}")
    set(quoted_${value} "${quoted}")
  endforeach()
  set(ZORMKARF_INIT_BIN "${quoted_bin_dir}")
  set(ZORMKARF_INIT_PAR "${quoted_par_dir}")
  set(ZORMKARF_INIT_TEMPLATE "${quoted_template}")
  set(ZORMKARF_INIT_PYTHON "${quoted_python_dir}")
  foreach(shell sh csh)
    set(ZORMKARF_INIT_SELF "${self_dir}/zormkarf-init.${shell}")
    configure_file("${ZORMKARF_INIT_SOURCE_DIR}/zormkarf-init.${shell}.in"
      "${out_dir}/zormkarf-init.${shell}" @ONLY)
  endforeach()
endfunction()
