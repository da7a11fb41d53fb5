#!/usr/bin/perl
# One poller for the whole benchmark, so that no process is started while a
# figure is taken. Reads commands on stdin, answers each with the seconds
# from reading the command (or from the wall-clock time T0 given with it) to
# the state it waits for, or "timeout":
#   page [T0]    the server answers GET /index.php with 200
#   clean PGID [T0]  no live process of group PGID is left and port 8081
#                refuses
# Polls every 1 ms, for at most 20 s.
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use IO::Socket::INET;
use Time::HiRes qw(time sleep);
use Procs qw(port_refuses members);

$| = 1;

sub page_answers {
    my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => 8081, Proto => 'tcp', Timeout => 1)
        or return 0;
    print $s "GET /index.php HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    my $line = <$s>;
    close $s;
    return defined $line && $line =~ m{^HTTP/1\.\d 200 };
}

while (my $command = <STDIN>) {
    my $t0 = time;
    chomp $command;
    my $done;
    if ($command =~ /^page(?: (\d+(?:\.\d+)?))?$/) {
        # From the moment the caller took: a press or a start just before.
        $t0 = $1 if defined $1;
        $done = \&page_answers;
    } elsif ($command =~ /^clean (\d+)(?: (\d+(?:\.\d+)?))?$/) {
        my $group = $1;
        $t0 = $2 if defined $2;
        $done = sub { !members($group, 1) && port_refuses() };
    } else {
        print "unknown\n";
        next;
    }
    my $answer = 'timeout';
    while (time - $t0 < 20) {
        if ($done->()) {
            $answer = sprintf '%.4f', time - $t0;
            last;
        }
        sleep 0.001;
    }
    print "$answer\n";
}
