
            package require Tk
            ::safe::interpCreate s
            ::safe::loadTk s
            load /work/main/build/lib/quorixbase1.3/libquorixbase1.3.so Quorixbase s
        

    set code [catch {load /work/main/build/lib/quorixraw1.3/libquorixraw1.3.so Quorixraw s} msg]
    # Tk answers an unregistered format with "not supported"; ours, whose
    # match refuses the data, with "couldn't recognize".
    if {[s eval info commands image] eq ""} {
        set fmt no-tk
    } else {
        catch {s eval image create photo -format raw -data x} fmt
    }
    puts [list $code $msg $fmt [s eval package provide quorix::raw]]
    exit

