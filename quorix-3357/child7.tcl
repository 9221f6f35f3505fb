
            package require Tk
            package provide quorix::base 2.0
        

    set code [catch {load /work/main/build/lib/quorixraw1.3/libquorixraw1.3.so Quorixraw } msg]
    # Tk answers an unregistered format with "not supported"; ours, whose
    # match refuses the data, with "couldn't recognize".
    if {[ info commands image] eq ""} {
        set fmt no-tk
    } else {
        catch { image create photo -format raw -data x} fmt
    }
    puts [list $code $msg $fmt [ package provide quorix::raw]]
    exit

