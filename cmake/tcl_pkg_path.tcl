# Prints the folders where this Tcl looks for packages (tcl_pkgPath), one a
# line, for the install to choose from.
if {[info exists tcl_pkgPath]} {
    foreach dir $tcl_pkgPath { puts $dir }
}
