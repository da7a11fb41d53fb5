#!/usr/bin/perl
# The poller of bench/whole-close.sh. Reads commands on stdin and answers each
# with the seconds from its signal to the state it waits for, or "timeout":
#   close LAUNCHER GUARD GROUP SCRATCH
#       SIGTERM to the launcher (the close it runs for Escape, SIGTERM and a
#       logout alike), until the launcher and its guard have exited (the
#       window goes with the launcher's display connection), no live process
#       of GROUP is left, port 8081 refuses and SCRATCH is gone
#   kill GROUP
#       SIGKILL to the whole group, until no live process of it is left and
#       port 8081 refuses: the floor
# The signal is sent from here, so no process is started while a figure is
# taken. The processes are waited for through their pidfds, so an exit is
# seen when it happens, not at the next look; port and directory are then
# looked at every 0.1 ms. At most 20 s.
use strict;
use warnings;
use FindBin;
use lib $FindBin::Bin;
use Time::HiRes qw(time sleep);
use Errno qw(ESRCH);
use POSIX ();
use Procs qw(port_refuses ended members);

$| = 1;

# pidfd_open has the same number on every architecture.
use constant SYS_pidfd_open => 434;

# pidfds of the processes, taken before the signal; a process that has no
# pidfd any more has ended already. undef when pidfds cannot be had.
sub pidfds {
    my @fds;
    for my $pid (@_) {
        my $fd = syscall(SYS_pidfd_open, $pid + 0, 0);
        if ($fd < 0) {
            next if $! == ESRCH;
            POSIX::close($_) for @fds;
            return undef;
        }
        push @fds, $fd;
    }
    return \@fds;
}

# Waits until every pidfd is readable (its process has exited), or until
# the deadline; true when all are.
sub exited {
    my ($fds, $deadline) = @_;
    my %open = map { $_ => 1 } @$fds;
    while (%open) {
        my $left = $deadline - time;
        return 0 if $left <= 0;
        my $in = '';
        vec($in, $_, 1) = 1 for keys %open;
        my $n = select(my $out = $in, undef, undef, $left);
        next if $n <= 0;
        for my $fd (keys %open) {
            delete $open{$fd} if vec($out, $fd, 1);
        }
    }
    return 1;
}

# The group is read before the signal and watched member by member, so the
# figure does not grow with the table; read again afterwards, a live member
# the list missed (one started meanwhile) answers "leftover".
while (my $command = <STDIN>) {
    chomp $command;
    my ($t0, $group, @watched, $rest);
    my $pause = 0.0001;
    if ($command =~ /^close (\d+) (\d+) (\d+) (\S+)$/) {
        my ($launcher, $guard, $scratch) = ($1, $2, $4);
        $group = $3;
        @watched = ($launcher, $guard, members($group));
        $rest = sub { port_refuses() && !-e $scratch };
        my $fds = pidfds(@watched);
        $t0 = time;
        kill 'TERM', $launcher;
        @watched = () if $fds && exited($fds, $t0 + 20);
        POSIX::close($_) for @{$fds // []};
    } elsif ($command =~ /^kill (\d+)$/) {
        $group = $1;
        @watched = members($group);
        $rest = sub { port_refuses() };
        my $fds = pidfds(@watched);
        $t0 = time;
        kill 'KILL', -$group;
        @watched = () if $fds && exited($fds, $t0 + 20);
        POSIX::close($_) for @{$fds // []};
    } else {
        print "unknown\n";
        next;
    }
    # Without pidfds (or past the deadline) by looking, every 2 ms.
    $pause = 0.002 if @watched;
    my $answer = 'timeout';
    while (time - $t0 < 20) {
        if (!grep({ !ended($_) } @watched) && $rest->()) {
            $answer = sprintf '%.5f', time - $t0;
            last;
        }
        sleep $pause;
    }
    $answer = 'leftover' if $answer ne 'timeout' && members($group);
    print "$answer\n";
}
