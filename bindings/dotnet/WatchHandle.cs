using Microsoft.Win32.SafeHandles;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// A native zc_watch, stopped on release; it holds the delegate the
    /// native watch calls, so that the delegate lives as long as it may be
    /// called.
    /// </summary>
    internal sealed class WatchHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        private WatchHandle() : base(true)
        {
        }

        /// <summary>The handler the native watch calls, set right after it started.</summary>
        internal NativeMethods.WatchHandler Callback { get; set; }

        protected override bool ReleaseHandle()
        {
            NativeMethods.zc_watch_stop(handle);
            return true;
        }
    }
}
