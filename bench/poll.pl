#!/usr/bin/perl
# One poller for the whole benchmark, so that no process is started while a
# figure is taken. Reads commands on stdin, answers each with the seconds
# from reading the command (or from the wall-clock time T0 given with it) to
# the state it waits for, or "timeout":
#   page [T0]    the server answers GET /index.php with 200
#   clean PGID   no live process of group PGID is left and port 8081 refuses
# Polls every 5 ms, for at most 20 s.
use strict;
use warnings;
use IO::Socket::INET;
use Time::HiRes qw(time sleep);
use Errno qw(ECONNREFUSED);

$| = 1;

sub page_answers {
    my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => 8081, Proto => 'tcp', Timeout => 1)
        or return 0;
    print $s "GET /index.php HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    my $line = <$s>;
    close $s;
    return defined $line && $line =~ m{^HTTP/1\.\d 200 };
}

sub port_refuses {
    my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => 8081, Proto => 'tcp', Timeout => 1);
    if ($s) { close $s; return 0; }
    return $! == ECONNREFUSED;
}

sub group_gone {
    my ($group) = @_;
    opendir(my $d, '/proc') or return 0;
    for my $pid (grep { /^\d+$/ } readdir $d) {
        open(my $f, '<', "/proc/$pid/stat") or next;
        my $stat = <$f>;
        close $f;
        next unless defined $stat && $stat =~ /\)\s+(\S)\s+\d+\s+(\d+)/;
        return 0 if $2 == $group && $1 ne 'Z' && $1 ne 'X';
    }
    return 1;
}

while (my $command = <STDIN>) {
    my $t0 = time;
    chomp $command;
    my $done;
    if ($command =~ /^page(?: (\d+(?:\.\d+)?))?$/) {
        # From the moment the caller took: a press or a start just before.
        $t0 = $1 if defined $1;
        $done = \&page_answers;
    } elsif ($command =~ /^clean (\d+)$/) {
        my $group = $1;
        $done = sub { group_gone($group) && port_refuses() };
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
        sleep 0.005;
    }
    print "$answer\n";
}
