namespace ORVA.ZeroConfig
{
    /// <summary>Where an <see cref="Announcement"/> stands.</summary>
    public enum AnnouncementState
    {
        /// <summary>The first announcement has not been answered yet.</summary>
        Pending,
        /// <summary>The service took the last announcement.</summary>
        Announced,
        /// <summary>The service refused it; Reason tells why, nothing is retried.</summary>
        Refused,
        /// <summary>No bus, no service or no answer, or renewals behind the TTL; Reason tells which.</summary>
        Retrying,
        /// <summary>Disposed, or inherited by a forked child: it announces nothing.</summary>
        Withdrawn,
    }
}
