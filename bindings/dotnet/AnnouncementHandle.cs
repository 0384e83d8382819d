using Microsoft.Win32.SafeHandles;

namespace ORVA.ZeroConfig
{
    /// <summary>A native zc_announcement, whose release withdraws the node.</summary>
    internal sealed class AnnouncementHandle : SafeHandleZeroOrMinusOneIsInvalid
    {
        private AnnouncementHandle() : base(true)
        {
        }

        protected override bool ReleaseHandle()
        {
            NativeMethods.zc_announcement_withdraw(handle);
            return true;
        }
    }
}
