
        cd /
        package require Tk
        load /work/main/build/lib/quorixraw1.3/libquorixraw1.3.so
        puts [package present quorix::raw]
        exit
    
