
        package require Tk
        set code [catch {load /work/main/quorix-3357/lonely/a/b/libquorixraw1.3.so Quorixraw} msg]
        catch {image create photo -format raw -data x} m
        puts [list $code [string match {*can't find package quorix::base*} $msg] $m [package provide quorix::raw]]
        exit
    
