# A plain Tk panel doing the panel's job, for comparison: the same window,
# buttons and fields, the report lines read from the line as they come,
# each shown in its field. Prints "ready" once its window shows.
#   wish bench/tk_panel.tcl LINE
set line [open [lindex $argv 0] {RDWR NOCTTY NONBLOCK}]
fconfigure $line -mode 9600,n,8,1 -translation binary -blocking 0 -buffering none

wm title . "quelta (Tk)"
wm geometry . 430x146
wm resizable . 0 0
. configure -background #00ff00

set frequency Frecu
set channel Canal
set pending ""

proc field {name x y w var} {
    label .$name -textvariable $var -anchor w -background #00ffff -relief solid -borderwidth 1
    place .$name -x $x -y $y -width [expr {$w + 1}] -height 25
}
proc caption {name x y text} {
    label .$name -text $text -background #00ff00
    place .$name -x $x -y $y
}
proc button_at {name x y text command} {
    button .$name -text $text -command $command
    place .$name -x $x -y $y -width 90 -height 25
}
proc send {text} { puts -nonewline $::line $text }

field frequency 8 6 85 frequency
field channel 8 40 85 channel
label .device -text [lindex $argv 0] -anchor w -background #00ffff -relief solid -borderwidth 1
place .device -x 192 -y 40 -width 176 -height 25
caption hertz 100 8 MHz
caption canal 100 40 Canal
caption name 192 8 Quelta_Console
button_at seekdown 8 72 << {send "buscar-\n"}
button_at seekup 100 72 >> {send "buscar+\n"}
button_at voldown 192 72 <vol {send "volume-\n"}
button_at volup 284 72 vol> {send "volume+\n"}
button_at down 8 104 < {set ::channel [expr {max([scan $::channel %d] - 1, 0)}]; send "ncanal=$::channel\n"}
button_at up 100 104 > {set ::channel [expr {min([scan $::channel %d] + 1, 210)}]; send "ncanal=$::channel\n"}
button_at exit 284 104 EXIT exit
bind . <Escape> exit

# A report's value: at most four characters after its name, as the panel reads it.
proc value {text} {
    if {[scan [string range $text 0 3] %d n] == 1} { return $n }
    return 0
}

proc take_lines {} {
    append ::pending [read $::line]
    while {[set end [string first "\n" $::pending]] >= 0} {
        set report [string trimright [string range $::pending 0 [expr {$end - 1}]] "\r"]
        set ::pending [string range $::pending [expr {$end + 1}] end]
        if {[string match Canal=* $report]} {
            set ::channel [value [string range $report 6 end]]
        } elseif {[string match Frecuencia=* $report]} {
            set ::frequency [format %.2f [expr {[value [string range $report 11 end]] / 10.0}]]
        }
    }
}
fileevent $line readable take_lines

update
puts ready
flush stdout
