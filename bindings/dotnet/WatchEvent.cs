namespace ORVA.ZeroConfig
{
    /// <summary>What a <see cref="Watch"/> reports (see Watch).</summary>
    public enum WatchEvent
    {
        /// <summary>A node known when the watch synced.</summary>
        Present,
        /// <summary>Every node reported; changes follow. Carries an empty node.</summary>
        InSync,
        /// <summary>A node new to the type.</summary>
        Added,
        /// <summary>A node whose fields changed.</summary>
        Changed,
        /// <summary>A node renewed after it went offline.</summary>
        Online,
        /// <summary>A node whose TTL passed without renewal.</summary>
        Offline,
        /// <summary>A node withdrawn, expired or gone from the nodes file; its last state.</summary>
        Removed,
        /// <summary>
        /// The watch lost the service, or the service refused its sync (the type's
        /// nodes more than one bus message holds: <see cref="Watch.Refusal"/> is
        /// AnswerTooLarge and <see cref="Watch.Reason"/> says how large), and syncs
        /// again. Carries an empty node.
        /// </summary>
        LostSync,
        /// <summary>
        /// The bus refused the watch (its login, a subscription or its sync request), which
        /// follows nothing more; <see cref="Watch.Refusal"/> and <see cref="Watch.Reason"/>
        /// tell what. Carries an empty node.
        /// </summary>
        Refused,
    }
}
