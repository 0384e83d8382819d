using System;
using System.Runtime.Serialization;

namespace ORVA.ZeroConfig
{
    /// <summary>
    /// A call that failed inside the library, its message the library's reason:
    /// above all an answer that is not valid JSON, whose message names the
    /// fault and its byte offset, and a watch or an announcement that could
    /// not start.
    /// </summary>
    [Serializable]
    public class ZeroConfigException : Exception
    {
        private readonly long offset = -1;

        /// <summary>A failure without a reason.</summary>
        public ZeroConfigException() { }

        /// <summary>A failure for <paramref name="message"/>.</summary>
        public ZeroConfigException(string message) : base(message) { }

        /// <summary>A failure for <paramref name="message"/>, caused by <paramref name="inner"/>.</summary>
        public ZeroConfigException(string message, Exception inner) : base(message, inner) { }

        /// <summary>A failure with the byte offset of its fault in the service's answer.</summary>
        public ZeroConfigException(string message, long offset) : base(message)
        {
            this.offset = offset;
        }

        /// <summary>A failure as serialized.</summary>
        protected ZeroConfigException(SerializationInfo info, StreamingContext context)
            : base(info, context)
        {
            offset = info.GetInt64("Offset");
        }

        /// <summary>
        /// The byte offset of the fault in the service's answer, from 0, for an
        /// answer that is not valid JSON; otherwise -1.
        /// </summary>
        public long Offset
        {
            get { return offset; }
        }

        /// <summary>Serializes the failure with its offset.</summary>
        public override void GetObjectData(SerializationInfo info, StreamingContext context)
        {
            base.GetObjectData(info, context);
            info.AddValue("Offset", offset);
        }
    }
}
